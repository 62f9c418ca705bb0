// Microbenchmarks of the tree's operations on random trees and on chains.
// Each reports the average path length it walks, so that time per operation
// can be read against the path rather than the tree's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "binary_tree.h"
#include "output_capture.h"

namespace {

std::vector<int32_t> randomValues(int64_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> pick(0, 1 << 30);
  std::vector<int32_t> values(static_cast<std::size_t>(n));
  for (int32_t& v : values) v = pick(random);
  return values;
}

// The number of nodes from the root to where `value` is found or would go.
int64_t pathLength(const BinaryTree& bt, int32_t value) {
  int64_t length = 0;
  for (const Node* node = bt.getHead(); node != nullptr; ++length) {
    if (node->value == value) return length + 1;
    node = value < node->value ? node->left : node->right;
  }
  return length;
}

// A tree of `values`, built from the root.
std::unique_ptr<BinaryTree> makeTree(const std::vector<int32_t>& values) {
  auto bt = std::make_unique<BinaryTree>();
  for (int32_t v : values) bt->insert(v, nullptr);
  return bt;
}

// A chain of 0..n-1, built at its end so that a long one is quick to make.
std::unique_ptr<BinaryTree> makeChain(int64_t n) {
  auto bt = std::make_unique<BinaryTree>();
  Node* last = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    bt->insert(i, last);
    last = last == nullptr ? bt->getHead() : last->right;
  }
  return bt;
}

// Inserting one more value from the root. The tree is rebuilt once `extra`
// is used up, so that it stays between its size and twice that.
void insertInto(benchmark::State& state,
                std::unique_ptr<BinaryTree> (*make)(int64_t),
                const std::vector<int32_t>& extra) {
  const int64_t n = state.range(0);
  std::unique_ptr<BinaryTree> bt = make(n);
  int64_t walked = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == extra.size()) {
      state.PauseTiming();
      bt = make(n);
      next = 0;
      state.ResumeTiming();
    }
    walked += pathLength(*bt, extra[next]);
    bt->insert(extra[next++], nullptr);
  }
  state.counters["path"] = benchmark::Counter(
      static_cast<double>(walked), benchmark::Counter::kAvgIterations);
}

std::unique_ptr<BinaryTree> randomTree(int64_t n) {
  return makeTree(randomValues(n, 1));
}

// As many values to insert as the tree holds, and at least 1000.
std::size_t extraCount(const benchmark::State& state) {
  return static_cast<std::size_t>(std::max<int64_t>(state.range(0), 1000));
}

void BM_InsertRandom(benchmark::State& state) {
  insertInto(state, randomTree,
             randomValues(static_cast<int64_t>(extraCount(state)), 2));
}

void BM_InsertChain(benchmark::State& state) {
  // Values above the chain go to its far end.
  std::vector<int32_t> extra(extraCount(state));
  for (std::size_t i = 0; i < extra.size(); ++i) {
    extra[i] = static_cast<int32_t>(state.range(0) + static_cast<int64_t>(i));
  }
  insertInto(state, makeChain, extra);
}

void findIn(benchmark::State& state, const BinaryTree& bt,
            const std::vector<int32_t>& queries) {
  int64_t walked = 0;
  for (int32_t q : queries) walked += pathLength(bt, q);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bt.find_optimal(queries[next], nullptr));
    next = next + 1 == queries.size() ? 0 : next + 1;
  }
  state.counters["path"] =
      static_cast<double>(walked) / static_cast<double>(queries.size());
}

void BM_FindRandom(benchmark::State& state) {
  const std::vector<int32_t> values = randomValues(state.range(0), 1);
  const std::unique_ptr<BinaryTree> bt = makeTree(values);
  // Half hits, half (almost surely) misses.
  std::vector<int32_t> queries = randomValues(1024, 3);
  for (std::size_t i = 0; i < queries.size(); i += 2) {
    queries[i] = values[i % values.size()];
  }
  findIn(state, *bt, queries);
}

void BM_FindChain(benchmark::State& state) {
  const std::unique_ptr<BinaryTree> bt = makeChain(state.range(0));
  // The far end of the chain, and just past it.
  findIn(state, *bt,
         {static_cast<int32_t>(state.range(0) - 1),
          static_cast<int32_t>(state.range(0))});
}

// Renders the whole of a tree again and again.
template <typename Print>
void printWhole(benchmark::State& state,
                std::unique_ptr<BinaryTree> (*make)(int64_t), Print print) {
  const std::unique_ptr<BinaryTree> bt = make(state.range(0));
  CoutSink discard;
  for (auto _ : state) print(*bt);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void listing(const BinaryTree& bt) { bt.printTree(nullptr); }
void drawing(const BinaryTree& bt) { bt.printTreeGeeks(10, 0, '<', nullptr); }

void BM_PrintTreeRandom(benchmark::State& state) {
  printWhole(state, randomTree, listing);
}
void BM_PrintTreeChain(benchmark::State& state) {
  printWhole(state, makeChain, listing);
}
void BM_PrintTreeGeeksRandom(benchmark::State& state) {
  printWhole(state, randomTree, drawing);
}
void BM_PrintTreeGeeksChain(benchmark::State& state) {
  printWhole(state, makeChain, drawing);
}

}  // namespace

BENCHMARK(BM_InsertRandom)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_InsertChain)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindRandom)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_FindChain)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PrintTreeRandom)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_PrintTreeChain)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PrintTreeGeeksRandom)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_PrintTreeGeeksChain)->Arg(100)->Arg(1000)->Arg(3000);

BENCHMARK_MAIN();
