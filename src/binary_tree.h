// An unbalanced binary search tree of 32-bit integers, and its two renderings.
//
// Invariants:
//   - every value in a node's left subtree is <= the node's value;
//   - every value in its right subtree is > the node's value;
//   - every node is reachable from head by exactly one path;
//   - nodes are only ever added, as leaves; nothing is rebalanced or removed.
//
// Equal values each get a node of their own and always go left. The height
// can equal the number of values (sorted input makes a chain), so every walk
// is a loop with, at most, an explicit stack on the heap: none uses call-stack
// depth in proportion to the height.
//
// Ownership: the tree owns its nodes; each is allocated on insertion and all
// are freed together when the tree is destroyed. Copying is forbidden.
//
// Operations that take a `start` node begin there, or at the root when it is
// null. `start` must be null or a node of this tree.
#ifndef BSTREE_BINARY_TREE_H_
#define BSTREE_BINARY_TREE_H_

#include <cstdint>

struct Node {
  explicit Node(int32_t i) : value(i) {}

  int32_t value;          // the stored number
  Node* left = nullptr;   // root of the left subtree (values <= value)
  Node* right = nullptr;  // root of the right subtree (values > value)
};

class BinaryTree {
 public:
  // An empty tree.
  BinaryTree() = default;
  // Frees every node, without recursion.
  ~BinaryTree();

  BinaryTree(const BinaryTree&) = delete;
  BinaryTree& operator=(const BinaryTree&) = delete;

  // The root, or null while the tree is empty.
  [[nodiscard]] Node* getHead() const { return head; }

  // The number of insertions made so far, which equals the number of nodes.
  [[nodiscard]] int32_t getSize() const { return currentSize; }

  // Adds a leaf holding `i` below `start`: left where `i` <= a node's value,
  // right where it is greater.
  void insert(int32_t i, Node* start);

  // True when a node holding `i` lies on the one search path from `start`.
  [[nodiscard]] bool find_optimal(int32_t i, Node* start) const;

  // Writes the values of the subtree at `start` in ascending order to
  // std::cout, each followed by ", "; writes "Empty tree" and an end-of-line
  // when the tree is empty.
  void printTree(Node* start) const;

  // Writes the sideways drawing of the subtree at `start` to std::cout: right
  // side up, each level indented `count` more than `space`, with `prefix`
  // as the lead mark of `start`'s own line (right children's are `/`, left
  // children's `\`) and a heading for every node whose indentation is 0.
  void printTreeGeeks(int32_t count, int32_t space, char prefix,
                      Node* start) const;

 private:
  Node* head = nullptr;     // the root; null while the tree is empty
  int32_t currentSize = 0;  // insertions made so far
};

#endif  // BSTREE_BINARY_TREE_H_
