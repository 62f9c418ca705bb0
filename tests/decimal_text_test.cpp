// The decimal text of values as the renderings write it, against
// std::to_string: at every width, at both ends of the range, both through a
// plain stream buffer and through the program's own output buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "binary_tree.h"
#include "console.h"
#include "output_capture.h"

namespace {

// Widths 1 to 10, where the digit count changes, and the int32 extremes.
const std::vector<int32_t> kTable = {
    0,          9,           10, 99999999, 100000000, 999999999,  1000000000,
    2147483647, -2147483648, -1, -9,       -10,       -999999999, -1000000000};

// A tree holding `value` twice: the second is the root's left child, so its
// node line is indented.
void twice(BinaryTree& bt, int32_t value) {
  bt.insert(value, nullptr);
  bt.insert(value, nullptr);
}

// What the listing and the drawing of twice(value) must be, without flush
// marks.
std::string expected(int32_t value) {
  const std::string text = std::to_string(value);
  return text + ", " + text + ", " +
         "\nPrinting Tree (Geeks) ****************\n\n<" + text + "`\n\n" +
         "         \\" + text + ":\n";
}

// Both renderings of twice(value), through a stream buffer that copies.
std::string plainRendering(int32_t value) {
  BinaryTree bt;
  twice(bt, value);
  OutputCapture out;
  bt.printTree(nullptr);
  bt.printTreeGeeks(10, 0, '<', nullptr);
  std::string text = out.text();
  std::erase(text, '|');
  return text;
}

// Both renderings of twice(value), written through a ConsoleOutput too
// small to hold them whole, as read from the pipe it writes to.
std::string consoleRendering(int32_t value) {
  BinaryTree bt;
  twice(bt, value);
  return throughConsole(64, [&] {
    bt.printTree(nullptr);
    bt.printTreeGeeks(10, 0, '<', nullptr);
  });
}

TEST(DecimalText, TableOfWidthsAndExtremes) {
  for (const int32_t v : kTable) {
    EXPECT_EQ(plainRendering(v), expected(v)) << v;
    EXPECT_EQ(consoleRendering(v), expected(v)) << v;
  }
}

TEST(DecimalText, RandomValuesOfEveryWidth) {
  std::mt19937 random(20261221);
  for (int i = 0; i < 3000; ++i) {
    // A random 32-bit pattern shifted right by 0 to 31 bits, either sign:
    // short values are as likely as long ones.
    const auto bits = static_cast<uint32_t>(random() >> (random() % 32));
    const auto magnitude = static_cast<int32_t>(bits >> 1);
    const int32_t v = (random() & 1) != 0 ? -magnitude : magnitude;
    ASSERT_EQ(plainRendering(v), expected(v)) << v;
    ASSERT_EQ(consoleRendering(v), expected(v)) << v;
  }
}

}  // namespace
