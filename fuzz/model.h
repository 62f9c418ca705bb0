// A plain model of the dialogue, for the fuzzer's oracle and the unit tests
// of the renderings: a tokenizer that reads the input as formatted
// extraction does, a recursive tree and a std::multiset. Besides every
// byte the program must write, it says how much must have been written
// before each input byte is first needed, and where the program flushes.
//
// The model is causal: what it records for input byte k depends only on
// the bytes before k, so one model run serves every read of a run.
#ifndef BSTREE_FUZZ_MODEL_H_
#define BSTREE_FUZZ_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How the input that the program saw came to its end.
enum class InputEnd {
  kEnd,      // read returned 0
  kFailure,  // a read failed
};

struct Transcript {
  std::string output;  // every byte the dialogue writes, in order
  // needs[k]: the bytes written when input byte k (k == input size: the
  // end) is first looked at; kNever where it never is.
  std::vector<std::size_t> needs;
  std::vector<std::size_t> flushes;  // offsets flushed at, ascending
  std::vector<std::size_t> prompts;  // offsets after each prompt or retry

  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  // True when the program flushes with exactly `offset` bytes written.
  [[nodiscard]] bool flushedAt(std::size_t offset) const;
};

// The dialogue's transcript for `input`, which ends as `end` says. A
// number that runs into an end by failure is not taken: it may have been
// cut.
Transcript modelDialogue(std::string_view input, InputEnd end);

// The listing and the drawing of the tree that `values` make, inserted in
// order, and a flush at the end.
Transcript modelRendering(std::span<const int32_t> values);

#endif  // BSTREE_FUZZ_MODEL_H_
