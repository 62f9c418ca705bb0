// The two renderings of a BinaryTree: the ascending listing and the sideways
// drawing. Both walk with an explicit stack of their own, keep nothing once
// they return, and write to std::cout through an OutputWriter.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include "binary_tree.h"
#include "output_writer.h"

// The most bytes a value takes in decimal: a sign and ten digits.
static constexpr std::ptrdiff_t kDigitsRoom = 11;

// Puts the decimal digits of `value` at `at`, which has kDigitsRoom bytes of
// room; returns their end.
static char* putDigits(char* at, int32_t value) {
  return std::to_chars(at, at + kDigitsRoom, value).ptr;
}

void BinaryTree::printTree(Node* start) const {
  const Node* node = start != nullptr ? start : head;
  OutputWriter out(std::cout);
  if (node == nullptr) {
    out.put("Empty tree");
    out.endLine();
    return;
  }
  std::vector<const Node*> waiting;  // nodes whose left subtree comes first
  while (node != nullptr || !waiting.empty()) {
    for (; node != nullptr; node = node->left) waiting.push_back(node);
    node = waiting.back();
    waiting.pop_back();
    std::array<char, kDigitsRoom + 2> item{};
    char* end = putDigits(item.data(), node->value);
    *end++ = ',';
    *end++ = ' ';
    out.put({item.data(), end});
    node = node->right;
  }
}

// The mark after a node's value: which of its children are present.
static char branchMark(const Node& node) {
  if (node.left != nullptr) return node.right != nullptr ? '<' : '`';
  return node.right != nullptr ? '.' : ':';
}

// A node whose line is still to be drawn: a call of the recursive drawing
// that has been entered. Once the entry is on top of the stack, that call
// has drawn the node's larger values, and its line comes next.
struct PendingLine {
  const Node* node;  // the node
  int64_t space;     // the indentation of its line
  char prefix;       // its lead mark
};

// Writes the line of `line`'s node: its lead mark right-aligned in a field
// `space` wide, its value, its branch mark and a newline.
static void writeNodeLine(OutputWriter& out, const PendingLine& line) {
  out.putBlanks(line.space - 1);
  std::array<char, kDigitsRoom + 3> text{};
  char* end = text.data();
  *end++ = line.prefix;
  end = putDigits(end, line.node->value);
  *end++ = branchMark(*line.node);
  *end++ = '\n';
  out.put({text.data(), end});
}

void BinaryTree::printTreeGeeks(int32_t count, int32_t space, char prefix,
                                Node* start) const {
  const Node* root = start != nullptr ? start : head;
  OutputWriter out(std::cout);
  if (root == nullptr) {
    out.put("\nPrinting Tree (Geeks): Empty tree");
    out.endLine();
    return;
  }
  std::vector<PendingLine> pending;
  const Node* node = root;  // the next call to enter, with its right spine
  int64_t indent = space;
  char mark = prefix;
  for (;;) {
    // Enters the call for `node` and those for each right child below it,
    // as the recursive drawing would: a heading at indentation 0 in each,
    // then on to the larger values.
    for (; node != nullptr; node = node->right, indent += count, mark = '/') {
      pending.push_back({node, indent, mark});
      if (indent == 0) {
        out.put("\nPrinting Tree (Geeks) ****************");
        out.endLine();
      }
    }
    // Once std::cout has failed, nothing more can be written, so the rest
    // of a tall drawing is not worth working out.
    if (pending.empty() || !out) return;
    const PendingLine line = pending.back();
    pending.pop_back();
    out.endLine();
    writeNodeLine(out, line);
    // Its smaller values come next, indented one step more.
    node = line.node->left;
    indent = line.space + count;
    mark = '\\';
  }
}
