// Chains tens of thousands of nodes tall, walked on a thread whose stack is
// far too small for a walk that recurses once per level.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "binary_tree.h"
#include "named_case.h"
#include "output_capture.h"

namespace {

constexpr int32_t kChainLength = 50000;
constexpr std::size_t kSmallStack = std::size_t{64} * 1024;

// Runs `work` to completion on a thread with a stack of kSmallStack bytes.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run,
                           const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Builds a chain of 0 .. kChainLength-1: right children when ascending,
// left children when descending. Each insertion starts at the last node, so
// that building costs time in proportion to the length.
void buildChain(BinaryTree& bt, bool ascending) {
  Node* last = nullptr;
  for (int32_t i = 0; i < kChainLength; ++i) {
    const int32_t value = ascending ? i : kChainLength - 1 - i;
    bt.insert(value, last);
    last =
        last == nullptr ? bt.getHead() : (ascending ? last->right : last->left);
  }
}

// Compares long texts, reporting only where they first differ.
void expectSame(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(),
                                    expected.begin(), expected.end());
  EXPECT_TRUE(a == actual.end() && e == expected.end())
      << "first difference at byte " << (a - actual.begin()) << " of "
      << actual.size() << " (expected " << expected.size() << ")";
}

struct ChainCase : NamedCase {
  bool ascending;  // right children, else left ones
};

class TallChain : public testing::TestWithParam<ChainCase> {};

TEST_P(TallChain, IsWalkedWithoutDeepRecursion) {
  const bool ascending = GetParam().ascending;
  onSmallStack([ascending] {
    BinaryTree bt;
    buildChain(bt, ascending);
    // Every insertion from the root walks the whole chain.
    bt.insert(ascending ? kChainLength : -1, nullptr);
    EXPECT_EQ(bt.getSize(), kChainLength + 1);
    EXPECT_TRUE(bt.find_optimal(ascending ? kChainLength : -1, nullptr));
    EXPECT_FALSE(bt.find_optimal(kChainLength + 7, nullptr));

    // With a count of 0 every node is a call at indentation 0 and writes a
    // heading on entry. Up a right chain all entries come before the first
    // line; down a left chain each line follows its own heading.
    const int32_t nodes = kChainLength + 1;
    const std::string heading = "\nPrinting Tree (Geeks) ****************\n|";
    std::string expectedListing;
    std::string expectedDrawing;
    for (int32_t k = 0; k < nodes; ++k) {
      expectedListing += std::to_string(ascending ? k : k - 1) + ", ";
      if (ascending) expectedDrawing += heading;
    }
    for (int32_t k = 0; k < nodes; ++k) {
      // The k-th line drawn holds the k-th largest value, at depth
      // nodes-1-k up a right chain and at depth k down a left chain.
      const int32_t value = ascending ? kChainLength - k : kChainLength - 1 - k;
      const bool root = ascending ? k == nodes - 1 : k == 0;
      const bool leaf = ascending ? k == 0 : k == nodes - 1;
      const char lead = root ? '<' : (ascending ? '/' : '\\');
      const char mark = leaf ? ':' : (ascending ? '.' : '`');
      if (!ascending) expectedDrawing += heading;
      expectedDrawing +=
          "\n|" + std::string(1, lead) + std::to_string(value) + mark + "\n";
    }
    {
      OutputCapture out;
      bt.printTree(nullptr);
      expectSame(out.text(), expectedListing);
    }
    {
      OutputCapture out;
      bt.printTreeGeeks(0, 0, '<', nullptr);
      expectSame(out.text(), expectedDrawing);
    }
    // With a count of 1 a node at depth d has d - 1 blanks before its mark.
    OutputCounter counter;
    bt.printTreeGeeks(1, 0, '<', nullptr);
    long long bytes = static_cast<long long>(heading.size()) - 1;
    for (int32_t k = 0; k < nodes; ++k) {
      const int32_t depth = ascending ? nodes - 1 - k : k;
      const int32_t value = ascending ? kChainLength - k : kChainLength - 1 - k;
      bytes += 1 + (depth > 0 ? depth - 1 : 0) + 1 +
               static_cast<long long>(std::to_string(value).size()) + 2;
    }
    EXPECT_EQ(counter.bytes, bytes);
    EXPECT_EQ(counter.lines, 2 + 2LL * nodes);
    EXPECT_EQ(counter.flushes, 1 + nodes);
    // The tree is destroyed here, still on the small stack.
  });
}

INSTANTIATE_TEST_SUITE_P(Chains, TallChain,
                         testing::Values(ChainCase{"Descending", false},
                                         ChainCase{"Ascending", true}),
                         testing::PrintToStringParamName());

}  // namespace
