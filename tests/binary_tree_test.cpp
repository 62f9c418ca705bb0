// The search tree's shapes and its agreement with a std::multiset model.
#include "binary_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "named_case.h"
#include "output_capture.h"

namespace {

// The shape of a small subtree: "v" for a leaf, "v(left,right)" otherwise,
// with an empty side for a missing child.
std::string shape(const Node* node) {
  if (node == nullptr) return "";
  std::string text = std::to_string(node->value);
  if (node->left != nullptr || node->right != nullptr) {
    text += '(';
    text += shape(node->left);
    text += ',';
    text += shape(node->right);
    text += ')';
  }
  return text;
}

void build(BinaryTree& bt, const std::vector<int32_t>& values) {
  for (int32_t v : values) bt.insert(v, nullptr);
}

struct ShapeCase : NamedCase {
  std::vector<int32_t> inserts;
  const char* shape;
};

class InsertShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(InsertShape, GivesTheExpectedTree) {
  const ShapeCase& c = GetParam();
  BinaryTree bt;
  build(bt, c.inserts);
  EXPECT_EQ(shape(bt.getHead()), c.shape);
  EXPECT_EQ(bt.getSize(), static_cast<int32_t>(c.inserts.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, InsertShape,
    testing::Values(ShapeCase{"Empty", {}, ""}, ShapeCase{"One", {5}, "5"},
                    ShapeCase{"Complete",
                              {50, 30, 70, 20, 40, 60, 80},
                              "50(30(20,40),70(60,80))"},
                    // Equal goes left at 50's 30 and then right of 20.
                    ShapeCase{"SecondThirty",
                              {50, 30, 70, 20, 40, 60, 80, 30},
                              "50(30(20(,30),40),70(60,80))"},
                    ShapeCase{"Ascending", {1, 2, 3, 4}, "1(,2(,3(,4)))"},
                    ShapeCase{"Descending", {4, 3, 2, 1}, "4(3(2(1,),),)"},
                    ShapeCase{"Equal", {7, 7, 7}, "7(7(7,),)"},
                    ShapeCase{"Extremes",
                              {0, INT32_MIN, INT32_MAX, -1},
                              "0(-2147483648(,-1),2147483647)"}),
    testing::PrintToStringParamName());

TEST(BinaryTree, EmptyTreeFindsNothing) {
  const BinaryTree bt;
  EXPECT_EQ(bt.getHead(), nullptr);
  EXPECT_EQ(bt.getSize(), 0);
  for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(bt.find_optimal(v, nullptr)) << v;
  }
}

TEST(BinaryTree, FindFollowsOnePath) {
  BinaryTree bt;
  build(bt, {50, 30, 70, 20, 40, 60, 80, 30});
  // 30 is an interior node with an equal value below it: found at once.
  EXPECT_TRUE(bt.find_optimal(30, nullptr));
  EXPECT_TRUE(bt.find_optimal(80, nullptr));
  EXPECT_FALSE(bt.find_optimal(35, nullptr));
  EXPECT_FALSE(bt.find_optimal(90, nullptr));
  // From 70, only its own subtree is on the path.
  Node* seventy = bt.getHead()->right;
  EXPECT_TRUE(bt.find_optimal(60, seventy));
  EXPECT_FALSE(bt.find_optimal(20, seventy));
}

TEST(BinaryTree, InsertBelowAStartStaysInItsSubtree) {
  BinaryTree bt;
  build(bt, {50, 30, 70});
  // 10 belongs below 30 from the root, but a start of 70 places it there.
  bt.insert(10, bt.getHead()->right);
  EXPECT_EQ(shape(bt.getHead()), "50(30,70(10,))");
  EXPECT_EQ(bt.getSize(), 4);
  EXPECT_FALSE(bt.find_optimal(10, nullptr));
  EXPECT_TRUE(bt.find_optimal(10, bt.getHead()->right));
}

// Checks the ordering invariant over the whole tree, without recursion.
void expectOrdered(const BinaryTree& bt) {
  struct Bounds {
    const Node* node;
    int64_t low;   // values must be > low
    int64_t high;  // and <= high
  };
  std::vector<Bounds> pending{{bt.getHead(), INT64_MIN, INT64_MAX}};
  while (!pending.empty()) {
    const Bounds b = pending.back();
    pending.pop_back();
    if (b.node == nullptr) continue;
    ASSERT_GT(b.node->value, b.low);
    ASSERT_LE(b.node->value, b.high);
    pending.push_back({b.node->left, b.low, b.node->value});
    pending.push_back({b.node->right, b.node->value, b.high});
  }
}

TEST(BinaryTree, AgreesWithAMultisetModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    // A small range gives many equal values; a wide one, deeper trees.
    const int32_t range = seed % 2 == 0 ? 50 : 100000;
    std::uniform_int_distribution<int32_t> pick(-range, range);
    BinaryTree bt;
    std::multiset<int32_t> model;
    for (int i = 0; i < 500; ++i) {
      const int32_t v = pick(random);
      bt.insert(v, nullptr);
      model.insert(v);
      const int32_t probe = pick(random);
      ASSERT_EQ(bt.find_optimal(probe, nullptr), model.contains(probe))
          << "seed " << seed << " probe " << probe;
    }
    for (int32_t v : model) ASSERT_TRUE(bt.find_optimal(v, nullptr));
    EXPECT_EQ(bt.getSize(), static_cast<int32_t>(model.size()));
    expectOrdered(bt);

    std::ostringstream listing;
    for (int32_t v : model) listing << v << ", ";
    OutputCapture out;
    bt.printTree(nullptr);
    EXPECT_EQ(out.text(), listing.str()) << "seed " << seed;
  }
}

}  // namespace
