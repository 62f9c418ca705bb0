#include "binary_tree.h"

BinaryTree::~BinaryTree() {
  // Rotate each left child up until the node has none, then free it and move
  // right: every node is visited a bounded number of times, with no stack.
  Node* node = head;
  while (node != nullptr) {
    if (Node* left = node->left) {
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      Node* right = node->right;
      delete node;
      node = right;
    }
  }
}

void BinaryTree::insert(int32_t i, Node* start) {
  Node** slot = start != nullptr ? &start : &head;
  while (*slot != nullptr) {
    Node* node = *slot;
    slot = i <= node->value ? &node->left : &node->right;
  }
  *slot = new Node(i);
  ++currentSize;
}

bool BinaryTree::find_optimal(int32_t i, Node* start) const {
  const Node* node = start != nullptr ? start : head;
  while (node != nullptr && node->value != i) {
    node = i < node->value ? node->left : node->right;
  }
  return node != nullptr;
}
