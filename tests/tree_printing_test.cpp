// The listing and the drawing, byte for byte, with '|' marking each flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "binary_tree.h"
#include "console.h"
#include "model.h"
#include "named_case.h"
#include "output_capture.h"

namespace {

const std::string kHeading = "\nPrinting Tree (Geeks) ****************\n|";

void build(BinaryTree& bt, const std::vector<int32_t>& values) {
  for (int32_t v : values) bt.insert(v, nullptr);
}

std::string listing(const BinaryTree& bt, Node* start = nullptr) {
  OutputCapture out;
  bt.printTree(start);
  return out.text();
}

std::string drawing(const BinaryTree& bt, int32_t count = 10, int32_t space = 0,
                    char prefix = '<', Node* start = nullptr) {
  OutputCapture out;
  bt.printTreeGeeks(count, space, prefix, start);
  return out.text();
}

TEST(TreePrinting, EmptyTree) {
  const BinaryTree bt;
  EXPECT_EQ(listing(bt), "Empty tree\n|");
  EXPECT_EQ(drawing(bt), "\nPrinting Tree (Geeks): Empty tree\n|");
}

TEST(TreePrinting, OneNode) {
  BinaryTree bt;
  bt.insert(5, nullptr);
  EXPECT_EQ(listing(bt), "5, ");
  EXPECT_EQ(drawing(bt), kHeading + "\n|<5:\n");
}

// Once std::cout has failed, as after a flush that failed, the renderings
// flush nothing more, as std::cout.flush() would not.
TEST(TreePrinting, FlushesNothingOnceCoutHasFailed) {
  const BinaryTree empty;
  BinaryTree bt;
  bt.insert(5, nullptr);
  OutputCapture out;
  std::cout.setstate(std::ios_base::badbit);
  empty.printTree(nullptr);
  empty.printTreeGeeks(10, 0, '<', nullptr);
  bt.printTreeGeeks(10, 0, '<', nullptr);
  std::cout.clear();
  EXPECT_EQ(out.text().find('|'), std::string::npos) << out.text();
}

struct DrawingCase : NamedCase {
  std::vector<int32_t> inserts;
  const char* listing;
  std::string drawing;  // after the heading
};

class Rendering : public testing::TestWithParam<DrawingCase> {};

TEST_P(Rendering, IsExact) {
  const DrawingCase& c = GetParam();
  BinaryTree bt;
  build(bt, c.inserts);
  EXPECT_EQ(listing(bt), c.listing);
  EXPECT_EQ(drawing(bt), kHeading + c.drawing);
}

// Through the program's own output buffer, which puts blanks without
// copying them, the bytes are the same.
TEST_P(Rendering, IsTheSameThroughTheConsoleBuffer) {
  const DrawingCase& c = GetParam();
  BinaryTree bt;
  build(bt, c.inserts);
  // Small: it drains within lines.
  const std::string got = throughConsole(64, [&] {
    bt.printTree(nullptr);
    bt.printTreeGeeks(10, 0, '<', nullptr);
  });
  std::string want = c.listing + kHeading + c.drawing;
  std::erase(want, '|');
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Rendering,
    testing::Values(DrawingCase{"EightValues",
                                {50, 30, 70, 20, 40, 60, 80, 30},
                                "20, 30, 30, 40, 50, 60, 70, 80, ",
                                "\n|                   /80:\n"
                                "\n|         /70<\n"
                                "\n|                   \\60:\n"
                                "\n|<50<\n"
                                "\n|                   /40:\n"
                                "\n|         \\30<\n"
                                "\n|                             /30:\n"
                                "\n|                   \\20.\n"},
                    DrawingCase{"Ascending",
                                {1, 2, 3},
                                "1, 2, 3, ",
                                "\n|                   /3:\n"
                                "\n|         /2.\n"
                                "\n|<1.\n"},
                    DrawingCase{"Descending",
                                {3, 2, 1},
                                "1, 2, 3, ",
                                "\n|<3`\n"
                                "\n|         \\2`\n"
                                "\n|                   \\1:\n"},
                    DrawingCase{"Extremes",
                                {0, 2147483647, 0},
                                "0, 0, 2147483647, ",
                                "\n|         /2147483647:\n"
                                "\n|<0<\n"
                                "\n|         \\0:\n"},
                    // The widest values an int32 has, and the negative ones
                    // that only a caller other than the dialogue can insert.
                    DrawingCase{"WidestValues",
                                {0, 2147483647, -2147483648, -1000000000},
                                "-2147483648, -1000000000, 0, 2147483647, ",
                                "\n|         /2147483647:\n"
                                "\n|<0<\n"
                                "\n|                   /-1000000000:\n"
                                "\n|         \\-2147483648.\n"}),
    testing::PrintToStringParamName());

TEST(TreePrinting, StartBelowTheRoot) {
  BinaryTree bt;
  build(bt, {50, 30, 70, 20, 40, 60, 80, 30});
  Node* thirty = bt.getHead()->left;
  EXPECT_EQ(listing(bt, thirty), "20, 30, 30, 40, ");
  EXPECT_EQ(drawing(bt, 10, 0, '<', thirty), kHeading +
                                                 "\n|         /40:\n"
                                                 "\n|<30<\n"
                                                 "\n|                   /30:\n"
                                                 "\n|         \\20.\n");
}

struct ArgumentCase : NamedCase {
  int32_t count;
  int32_t space;
  char prefix;
  std::string drawing;
};

class DrawingArguments : public testing::TestWithParam<ArgumentCase> {};

// The tree 2, 1, 3 drawn with arguments other than the dialogue's.
TEST_P(DrawingArguments, KeepTheirMeaning) {
  const ArgumentCase& c = GetParam();
  BinaryTree bt;
  build(bt, {2, 1, 3});
  EXPECT_EQ(drawing(bt, c.count, c.space, c.prefix), c.drawing);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DrawingArguments,
    testing::Values(
        // Every call's indentation is 0, so every call writes a heading.
        ArgumentCase{"CountZero", 0, 0, '<',
                     kHeading + kHeading + "\n|/3:\n" + "\n|<2<\n" + kHeading +
                         "\n|\\1:\n"},
        // No call starts at 0: no heading at all.
        ArgumentCase{"Indented", 2, 3, '*',
                     "\n|    /3:\n"
                     "\n|  *2<\n"
                     "\n|    \\1:\n"},
        // The children come back to indentation 0 and draw a heading each.
        ArgumentCase{
            "NegativeCount", -4, 4, '#',
            kHeading + "\n|/3:\n" + "\n|   #2<\n" + kHeading + "\n|\\1:\n"},
        // 32-bit arithmetic would wrap the children's indentation to 0.
        ArgumentCase{"NoWrapAround", INT32_MIN, INT32_MIN, '<',
                     "\n|/3:\n"
                     "\n|<2<\n"
                     "\n|\\1:\n"}),
    testing::PrintToStringParamName());

// `t`'s output with '|' at each of its flushes, as OutputCapture marks them.
std::string withFlushes(const Transcript& t) {
  std::string marked;
  std::size_t from = 0;
  for (const std::size_t f : t.flushes) {
    marked.append(t.output, from, f - from) += '|';
    from = f;
  }
  return marked.append(t.output, from);
}

// Both renderings of `bt`, with '|' at each flush, and one at the end
// where the drawing did not end with one, as the model does.
std::string rendered(const BinaryTree& bt) {
  OutputCapture out;
  bt.printTree(nullptr);
  bt.printTreeGeeks(10, 0, '<', nullptr);
  if (!out.text().ends_with('|')) std::cout.flush();
  return out.text();
}

// Rendered after each insertion, the tree shows it: nothing of the last
// rendering is shown again. Equal values and both ends of the range are
// among them.
TEST(Renderings, ShowEachInsertion) {
  BinaryTree bt;
  std::vector<int32_t> values;
  EXPECT_EQ(rendered(bt), withFlushes(modelRendering(values)));
  for (const int32_t v : {50, 30, 70, 30, 20, 2147483647, 0, 60, 65, 0}) {
    bt.insert(v, nullptr);
    values.push_back(v);
    EXPECT_EQ(rendered(bt), withFlushes(modelRendering(values))) << v;
  }
}

struct ShapeCase : NamedCase {
  std::vector<int32_t> inserts;
};

class DrawingAtDepth : public testing::TestWithParam<ShapeCase> {};

// Listing items and deep node lines of every width, through console
// buffers from the smallest to a line's room more: each item and line
// starts with every amount of room left in some buffer, less than its own
// among them, and follows others of other lengths.
TEST_P(DrawingAtDepth, IsExactThroughSmallConsoleBuffers) {
  const std::vector<int32_t>& values = GetParam().inserts;
  BinaryTree bt;
  build(bt, values);
  const std::string want = modelRendering(values).output;
  for (std::size_t capacity = 64; capacity <= 80; ++capacity) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(throughConsole(capacity,
                             [&] {
                               bt.printTree(nullptr);
                               bt.printTreeGeeks(10, 0, '<', nullptr);
                             }),
              want);
  }
}

// Forty values, wide and narrow.
std::vector<int32_t> shape(int32_t (*value)(int32_t k)) {
  std::vector<int32_t> values(40);
  for (int32_t k = 0; k < 40; ++k)
    values[static_cast<std::size_t>(k)] = value(k);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DrawingAtDepth,
    testing::Values(ShapeCase{"Ascending",
                              shape([](int32_t k) { return k * 53000000; })},
                    ShapeCase{"Descending", shape([](int32_t k) {
                                return (40 - k) * 53000000;
                              })},
                    // In towards the middle from both sides: every line a step
                    // deeper, drawn alternately above and below.
                    ShapeCase{"ZigZag", shape([](int32_t k) {
                                return k % 2 == 0 ? k * 7
                                                  : 2147483647 - k * 9999;
                              })}),
    testing::PrintToStringParamName());

}  // namespace
