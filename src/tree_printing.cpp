// The two renderings of a BinaryTree: the ascending listing and the sideways
// drawing. Both walk with an explicit stack and write straight to the stream
// buffer of std::cout; an end-of-line is a newline and a flush of std::cout.
#include <array>
#include <bit>
#include <cstring>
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

// Writes a newline and flushes std::cout.
static void endLine(std::streambuf& out) {
  out.sputc('\n');
  std::cout.flush();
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
    const auto block = static_cast<std::streamsize>(
        n < static_cast<int64_t>(kBlanks.size()) ? n : kBlanks.size());
    out.sputn(kBlanks.data(), block);
    n -= block;
  }
}

// Appends the decimal digits of `value` at `at`; returns the end.
// Every redraw writes every value again, so this is on the hot path: it
// counts the digits first, then writes them from the end, two at a time.
static char* appendValue(char* at, int32_t value) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  static constexpr auto kTenTo = [] {
    std::array<uint64_t, 11> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) {
      powers[i] = powers[i - 1] * 10;
    }
    return powers;
  }();
  uint32_t v = static_cast<uint32_t>(value);
  if (value < 0) {
    *at++ = '-';
    v = 0 - v;  // the magnitude, even of the most negative value
  }
  // A value of k+1 bits has floor(log10(2^k)) + 1 digits, or one more:
  // 1233 / 4096 is just above log10(2).
  const auto guess =
      static_cast<std::size_t>(((std::bit_width(v | 1) - 1) * 1233) >> 12);
  char* const end = at + guess + 1 + (v >= kTenTo[guess + 1] ? 1 : 0);
  char* p = end;
  for (; v >= 100; v /= 100) {
    p -= 2;
    std::memcpy(p, &kPairs[2 * (v % 100)], 2);
  }
  if (v >= 10) {
    std::memcpy(p - 2, &kPairs[2 * v], 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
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
  at = appendValue(at, node.value);
  *at++ = branchMark(node);
  *at++ = '\n';
  return at;
}

// Writes `prefix` right-aligned in a field `space` wide, the value, the
// branch mark and a newline. A ConsoleOutput gets the line composed in its
// own buffer, which saves a copy on every line.
static void writeNodeLine(std::streambuf& out, ConsoleOutput* console,
                          const Node& node, int64_t space, char prefix) {
  writeBlanks(out, console, space - 1);
  if (console != nullptr) {
    console->advance(composeNodeLine(console->reserve(sizeof(LineBuffer)),
                                     node, prefix));
    return;
  }
  LineBuffer line{};
  out.sputn(line.data(), composeNodeLine(line.data(), node, prefix) - line.data());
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
  auto* const console = dynamic_cast<ConsoleOutput*>(&out);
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
    writeNodeLine(out, console, *node, indentation(), mark);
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
