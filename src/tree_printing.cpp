// The two renderings of a BinaryTree: the ascending listing and the sideways
// drawing. Both walk with an explicit stack and write straight to the stream
// buffer of std::cout; an end-of-line is a newline and a flush of std::cout.
// They follow every insertion, so they are the program's hot path: where
// std::cout writes through a ConsoleOutput, blanks are put without copying,
// so that a deep node line costs no more than a shallow one.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "binary_tree.h"
#include "console.h"

// Room for a lead mark, a 32-bit value, a branch mark and a newline.
using LineBuffer = std::array<char, 16>;

static constexpr auto kBlanks = [] {
  std::array<char, 4096> blanks{};
  blanks.fill(' ');
  return blanks;
}();

// Writes a newline and flushes std::cout's buffer, as std::cout.flush()
// would: std::cout has no tie and no unitbuf, so that is all it does, and a
// failed flush sets badbit on std::cout.
static void endLine(std::streambuf& out) {
  out.sputc('\n');
  if (out.pubsync() == -1) std::cout.setstate(std::ios_base::badbit);
}

// Writes `n` blanks. A ConsoleOutput puts them without copying, so that a
// deep line costs no more than a shallow one; any other buffer gets them
// copied, a block at a time.
static void writeBlanks(std::streambuf& out, ConsoleOutput* console,
                        int64_t n) {
  if (console != nullptr) {
    if (n > 0) console->putBlanks(static_cast<std::size_t>(n));
    return;
  }
  while (n > 0) {
    const int64_t block = std::min(n, static_cast<int64_t>(kBlanks.size()));
    out.sputn(kBlanks.data(), static_cast<std::streamsize>(block));
    n -= block;
  }
}

// Appends a node's value in decimal and returns the end. Needs 11 bytes of
// room, the most an int32 takes.
static char* appendDigits(char* at, const Node& node) {
  return std::to_chars(at, at + 11, node.value).ptr;
}

// The mark after a node's value: which of its children are present.
static char branchMark(const Node& node) {
  if (node.left != nullptr) return node.right != nullptr ? '<' : '`';
  return node.right != nullptr ? '.' : ':';
}

// Composes a node line after its indentation at `at`: the lead mark, the
// value, the branch mark and a newline; returns its end.
static char* composeNodeLine(char* at, const Node& node, char prefix) {
  *at++ = prefix;
  at = appendDigits(at, node);
  *at++ = branchMark(node);
  *at++ = '\n';
  return at;
}

// Writes `prefix` right-aligned in a field `space` wide, the value, the
// branch mark and a newline.
static void writeNodeLine(std::streambuf& out, ConsoleOutput* console,
                          const Node& node, int64_t space, char prefix) {
  writeBlanks(out, console, space - 1);
  LineBuffer line{};
  out.sputn(line.data(),
            composeNodeLine(line.data(), node, prefix) - line.data());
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
    end = appendDigits(end, *node);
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
  auto* const console = dynamic_cast<ConsoleOutput*>(&out);
  if (root == nullptr) {
    std::cout << "\nPrinting Tree (Geeks): Empty tree";
    endLine(out);
    return;
  }
  // Calls of the recursive drawing that have been entered, with their
  // indentation and lead mark, and whose node line is still to come.
  struct Call {
    const Node* node;
    int64_t space;
    char prefix;
  };
  std::vector<Call> pending;
  // Enters the call for `node` and those for each right child below it, as
  // the recursive drawing would: a heading at indentation 0 in each, then
  // on to the larger values.
  auto enterRightSpine = [&](const Node* node, int64_t indent, char mark) {
    for (; node != nullptr; node = node->right, indent += count, mark = '/') {
      pending.push_back({node, indent, mark});
      if (indent == 0) {
        std::cout << "\nPrinting Tree (Geeks) ****************";
        endLine(out);
      }
    }
  };
  enterRightSpine(root, space, prefix);
  // Once std::cout has failed (its reader has gone), nothing more can be
  // written, so the rest of a tall drawing is not worth working out.
  while (!pending.empty() && std::cout) {
    const Call call = pending.back();
    pending.pop_back();
    endLine(out);
    writeNodeLine(out, console, *call.node, call.space, call.prefix);
    // Its smaller values come next, indented one step more.
    enterRightSpine(call.node->left, call.space + count, '\\');
  }
}
