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

// The eight decimal digits of `v` < 10^8, zero-padded, one per byte of the
// result, the most significant in the lowest byte. Every redraw writes every
// value again, so this is on the hot path: it splits the number into halves,
// the halves into pairs and the pairs into digits, with each step done for
// all lanes at once by a multiplication (x * 10486 >> 20 is x / 100 for
// x < 10^4, and x * 103 >> 10 is x / 10 for x < 100).
static uint64_t eightDigits(uint32_t v) {
  const uint64_t halves = v / 10000 | static_cast<uint64_t>(v % 10000) << 32;
  const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;
  return tens | (pairs - tens * 10) << 8;
}

// Appends the decimal digits of `value` at `at` and returns their end. It
// stores eight bytes at a time, so it needs 11 bytes of room; the bytes it
// touches past the end are left blank.
static char* appendValue(char* at, int32_t value) {
  static_assert(std::endian::native == std::endian::little);
  static constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;
  // kBlankTop[n]: blanks in the top n bytes, where shifted-out digits were.
  static constexpr auto kBlankTop = [] {
    std::array<uint64_t, 8> fill{};
    for (std::size_t n = 1; n < fill.size(); ++n) {
      fill[n] = fill[n - 1] >> 8 | 0x2000000000000000ULL;
    }
    return fill;
  }();
  uint32_t v = static_cast<uint32_t>(value);
  if (value < 0) {
    *at++ = '-';
    v = 0 - v;  // the magnitude, even of the most negative value
  }
  if (v >= 100000000) {
    // Ten digits at most: the first one or two, then eight more.
    const uint32_t top = v / 100000000;
    if (top >= 10) *at++ = static_cast<char>('0' + top / 10);
    *at++ = static_cast<char>('0' + top % 10);
    const uint64_t text = eightDigits(v % 100000000) + kAsciiZeros;
    std::memcpy(at, &text, sizeof text);
    return at + sizeof text;
  }
  const uint64_t digits = eightDigits(v);
  // Leading zeros, up to seven: the last digit stays even when it is 0.
  const auto zeros = static_cast<std::size_t>(
      std::countr_zero(digits | uint64_t{1} << 56) / 8);
  const uint64_t text = (digits + kAsciiZeros) >> (8 * zeros) | kBlankTop[zeros];
  std::memcpy(at, &text, sizeof text);
  return at + 8 - zeros;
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
