// The listing and the drawing, byte for byte, with '|' marking each flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "binary_tree.h"
#include "console.h"
#include "exhaustible_new.h"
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

struct DrawingCase {
  const char* name;
  std::vector<int32_t> inserts;
  const char* listing;
  std::string drawing;  // after the heading
};

// Failures name the case, not its bytes.
void PrintTo(const DrawingCase& c, std::ostream* os) { *os << c.name; }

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
    [](const testing::TestParamInfo<DrawingCase>& test) {
      return test.param.name;
    });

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

struct ArgumentCase {
  const char* name;
  int32_t count;
  int32_t space;
  char prefix;
  std::string drawing;
};

// Failures name the case, not its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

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
    [](const testing::TestParamInfo<ArgumentCase>& test) {
      return test.param.name;
    });

// A plain recursive model of the listing: every value in ascending order,
// each followed by ", ".
void modelListing(const Node* node, std::string& out) {
  if (node == nullptr) return;
  modelListing(node->left, out);
  out += std::to_string(node->value) + ", ";
  modelListing(node->right, out);
}

// A plain recursive model of the dialogue's drawing, without flush marks.
void modelDrawing(const Node* node, std::size_t space, char prefix,
                  std::string& out) {
  if (node == nullptr) return;
  if (space == 0) out += "\nPrinting Tree (Geeks) ****************\n";
  modelDrawing(node->right, space + 10, '/', out);
  const char mark = node->left != nullptr
                        ? (node->right != nullptr ? '<' : '`')
                        : (node->right != nullptr ? '.' : ':');
  out += '\n' + std::string(space > 0 ? space - 1 : 0, ' ') + prefix +
         std::to_string(node->value) + mark + '\n';
  modelDrawing(node->left, space + 10, '\\', out);
}

// Renders the whole of `bt` and checks both renderings against the models.
void expectRenderedRight(const BinaryTree& bt) {
  std::string want;
  modelListing(bt.getHead(), want);
  EXPECT_EQ(listing(bt), want);
  want.clear();
  modelDrawing(bt.getHead(), 0, '<', want);
  std::string got = drawing(bt);
  std::erase(got, '|');
  EXPECT_EQ(got, want);
}

// The renderings follow every change: one insertion or more, into any place
// of the order (a start below the root can put a value out of it), drawn
// before it is listed, with another tree and subtrees rendered in between,
// and in a new tree that takes the place of a destroyed one.
TEST(Renderings, FollowEveryChange) {
  std::optional<BinaryTree> bt(std::in_place);
  BinaryTree other;
  other.insert(7, nullptr);
  for (const int32_t v : {50, 30, 70, 30, 20, 1000000, 0}) {
    SCOPED_TRACE(v);
    bt->insert(v, nullptr);
    expectRenderedRight(*bt);
  }
  bt->insert(40, nullptr);
  bt->insert(60, nullptr);
  expectRenderedRight(*bt);
  bt->insert(10, bt->getHead()->right);  // out of order: below 70
  std::string got = drawing(*bt);        // drawn first
  std::erase(got, '|');
  std::string want;
  modelDrawing(bt->getHead(), 0, '<', want);
  EXPECT_EQ(got, want);
  expectRenderedRight(*bt);
  expectRenderedRight(other);
  expectRenderedRight(*bt);
  Node* const thirty = bt->getHead()->left;
  EXPECT_EQ(listing(*bt, thirty), "0, 20, 30, 30, 40, ");
  EXPECT_TRUE(drawing(*bt, 10, 0, '<', thirty)
                  .starts_with(kHeading + "\n|         /40:\n"));
  bt->insert(55, nullptr);
  expectRenderedRight(*bt);
  // A new tree in the same place (std::optional keeps its value in
  // place), grown to the same size.
  const int32_t size = bt->getSize();
  bt.emplace();
  for (int32_t k = 0; k < size; ++k) bt->insert(k, nullptr);
  expectRenderedRight(*bt);
}

// Memory that runs out at any allocation of a rendering leaves the next
// rendering of the same tree right. After each insertion of values of every
// width, the rendering's k-th allocation fails, for each k in turn; the
// tree is then rendered again and held to the models, or destroyed at once.
TEST(Renderings, AreRightAfterMemoryRanOut) {
  const std::vector<int32_t> values = {50, 7, 1000000, 123, 2147483647, 0,
                                       99, 4, 31,      8,   123456,     65};
  for (std::size_t n = 1; n <= values.size(); ++n) {
    bool failed = true;
    for (long k = 0; failed; ++k) {
      for (const bool again : {true, false}) {
        SCOPED_TRACE(testing::Message() << n << " values, allocation " << k
                                        << (again ? ", rendered again" : ""));
        {
          BinaryTree bt;
          for (std::size_t i = 0; i + 1 < n; ++i) {
            bt.insert(values[i], nullptr);
          }
          OutputCounter sink;
          bt.printTree(nullptr);
          bt.printTreeGeeks(10, 0, '<', nullptr);
          bt.insert(values[n - 1], nullptr);
          exhaustMemoryAfter(k);
          try {
            bt.printTree(nullptr);
            bt.printTreeGeeks(10, 0, '<', nullptr);
          } catch (const std::bad_alloc&) {
            std::cout.clear();
          }
          failed = restoreMemory();
          if (again) expectRenderedRight(bt);
        }
      }
    }
  }
}

// A listing far longer than the console buffers it goes through, of a
// scrambled tree: `prefix` bytes of narrow values, then a long run of
// 10-digit ones, so that over the prefixes the run's items meet the end of
// each buffer at every offset modulo their width. It goes past buffers
// smaller than it, and into one that holds it.
TEST(LongListing, MatchesTheModelWhereverABufferEnds) {
  for (int prefix = 0; prefix <= 15; ++prefix) {
    if (prefix == 1 || prefix == 2) continue;  // no item is that short
    SCOPED_TRACE(prefix);
    BinaryTree bt;
    constexpr int kRun = 2000;  // 24 KB of wide values
    for (int k = 0; k < kRun; ++k) {
      // A scrambled order keeps the tree shallow.
      bt.insert(2000000000 + (k * 7919 % kRun) * 70000, nullptr);
    }
    // Items of prefix bytes in all: "0, " is 3, a d-digit one d + 2.
    int narrow = prefix;
    if (narrow >= 12) {
      bt.insert(0, nullptr);
      narrow -= 3;
    }
    if (narrow >= 3) {
      int32_t value = 1;
      for (int digits = narrow - 2; digits > 1; --digits) value *= 10;
      bt.insert(value, nullptr);
    }
    std::string want;
    modelListing(bt.getHead(), want);
    ASSERT_EQ(want.find("2000000000, "), static_cast<std::size_t>(prefix));
    EXPECT_EQ(listing(bt), want);
    for (const std::size_t capacity :
         {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 15}) {
      EXPECT_EQ(throughConsole(capacity, [&] { bt.printTree(nullptr); }), want)
          << "through a console buffer of " << capacity;
    }
  }
}

struct ShapeCase {
  const char* name;
  std::vector<int32_t> inserts;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class DrawingAtDepth : public testing::TestWithParam<ShapeCase> {};

// Deep node lines of every width, through console buffers from the
// smallest to a line's room more: each line starts with every amount of
// room left in some buffer, less than a line's among them, and follows
// lines of other lengths.
TEST_P(DrawingAtDepth, IsExactThroughSmallConsoleBuffers) {
  BinaryTree bt;
  build(bt, GetParam().inserts);
  std::string want;
  modelDrawing(bt.getHead(), 0, '<', want);
  for (std::size_t capacity = 64; capacity <= 80; ++capacity) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(throughConsole(capacity,
                             [&] { bt.printTreeGeeks(10, 0, '<', nullptr); }),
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
    [](const testing::TestParamInfo<ShapeCase>& test) {
      return test.param.name;
    });

}  // namespace
