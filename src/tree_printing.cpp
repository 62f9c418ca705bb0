// The two renderings of a BinaryTree: the ascending listing and the sideways
// drawing. Both walk with an explicit stack and write straight to the stream
// buffer of std::cout; an end-of-line is a newline and a flush of std::cout.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "binary_tree.h"

// Room for a lead mark, a 32-bit value, a branch mark and a newline.
using LineBuffer = std::array<char, 16>;

static constexpr auto kBlanks = [] {
  std::array<char, 4096> blanks{};
  blanks.fill(' ');
  return blanks;
}();

// Writes a newline and flushes std::cout.
static void endLine(std::streambuf& out) {
  out.sputc('\n');
  std::cout.flush();
}

// Writes `n` blanks, at most a block at a time.
static void writeBlanks(std::streambuf& out, int64_t n) {
  while (n > 0) {
    const auto block = static_cast<std::streamsize>(
        n < static_cast<int64_t>(kBlanks.size()) ? n : kBlanks.size());
    out.sputn(kBlanks.data(), block);
    n -= block;
  }
}

// Appends the decimal digits of `value` at `at`; returns the end.
static char* appendValue(char* at, int32_t value) {
  return std::to_chars(at, at + 11, value).ptr;
}

// The mark after a node's value: which of its children are present.
static char branchMark(const Node& node) {
  if (node.left != nullptr) return node.right != nullptr ? '<' : '`';
  return node.right != nullptr ? '.' : ':';
}

// Writes `prefix` right-aligned in a field `space` wide, the value, the
// branch mark and a newline.
static void writeNodeLine(std::streambuf& out, const Node& node, int64_t space,
                          char prefix) {
  writeBlanks(out, space - 1);
  LineBuffer line{};
  line[0] = prefix;
  char* end = appendValue(line.data() + 1, node.value);
  *end++ = branchMark(node);
  *end++ = '\n';
  out.sputn(line.data(), end - line.data());
}

void BinaryTree::printTree(Node* start) const {
  const Node* node = start != nullptr ? start : head;
  std::streambuf& out = *std::cout.rdbuf();
  if (node == nullptr) {
    std::cout << "Empty tree";
    endLine(out);
    return;
  }
  // Items are gathered into blocks, written when nearly full.
  std::array<char, 4096> block;
  char* end = block.data();
  // Nodes whose left subtree is being listed, innermost last.
  std::vector<const Node*> waiting;
  while (node != nullptr || !waiting.empty()) {
    for (; node != nullptr; node = node->left) waiting.push_back(node);
    node = waiting.back();
    waiting.pop_back();
    if (block.end() - end < static_cast<std::ptrdiff_t>(sizeof(LineBuffer))) {
      out.sputn(block.data(), end - block.data());
      end = block.data();
    }
    end = appendValue(end, node->value);
    *end++ = ',';
    *end++ = ' ';
    node = node->right;
  }
  out.sputn(block.data(), end - block.data());
}

void BinaryTree::printTreeGeeks(int32_t count, int32_t space, char prefix,
                                Node* start) const {
  const Node* root = start != nullptr ? start : head;
  std::streambuf& out = *std::cout.rdbuf();
  if (root == nullptr) {
    std::cout << "\nPrinting Tree (Geeks): Empty tree";
    endLine(out);
    return;
  }
  // The path from `root` to the node being drawn: its length gives the
  // depth, and each step's side gives the lead mark.
  std::vector<const Node*> path;
  auto indentation = [&] {
    return space + static_cast<int64_t>(path.size() - 1) * count;
  };
  // Enters `node` and each right child below it, as the recursive drawing
  // would: a heading at indentation 0, then on to the larger values.
  auto enterRightSpine = [&](const Node* node) {
    for (; node != nullptr; node = node->right) {
      path.push_back(node);
      if (indentation() == 0) {
        std::cout << "\nPrinting Tree (Geeks) ****************";
        endLine(out);
      }
    }
  };
  enterRightSpine(root);
  // Once std::cout has failed (its reader has gone), nothing more can be
  // written, so the rest of a tall drawing is not worth working out.
  while (!path.empty() && std::cout) {
    const Node* node = path.back();
    const std::size_t depth = path.size() - 1;
    const char mark =
        depth == 0 ? prefix : (path[depth - 1]->right == node ? '/' : '\\');
    endLine(out);
    writeNodeLine(out, *node, indentation(), mark);
    if (node->left != nullptr) {
      enterRightSpine(node->left);
      continue;
    }
    // Climb out of every subtree that is now complete: each left subtree
    // finishes its parent, a right subtree leaves the parent to be drawn.
    const Node* child = path.back();
    path.pop_back();
    while (!path.empty() && path.back()->left == child) {
      child = path.back();
      path.pop_back();
    }
  }
}
