// Runs the dialogue, the program's main, or one tree's rendering on a fuzz
// input that also plays hostile descriptors (see hostile_io.h) and picks
// the buffer sizes, the arguments and an allocation that fails (see
// fuzz_case.h). The oracle holds each run to the console's contract and a
// plain model of the dialogue (see model.h):
//   - the bytes that arrived are the model's output less the bytes that
//     each failed write did not deliver; without a failure, or the reader
//     gone, or memory exhausted, that is all of it, and all input up to
//     its first end was read;
//   - before each read, every byte of the prompt before it was written;
//     every end-of-line is where a write ends;
//   - each read takes all the buffer holds: the reads are no more than
//     the input's size needs;
//   - error() of each buffer is the first hard failure on its side; the
//     order of the calls is held by hostile_io.cpp;
//   - main: the exit status and the one line of standard error follow
//     from the failures; that line is put in one write, continued only
//     where the write was partial, up to the write of it that failed and
//     no further; every write ends where the program flushes; running out
//     of memory gives "bstree: out of memory" and status 1; --help and
//     --version read nothing and write all of their text;
//   - nothing else reaches standard output or error, by any path (stdio
//     included).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "binary_tree.h"
#include "console.h"
#include "dialogue.h"
#include "exhaustible_new.h"
#include "fuzz_case.h"
#include "hostile_io.h"
#include "model.h"
#include "version.h"

int bstreeMain(int argc, char** argv);  // the program's own, renamed

namespace {

void check(bool holds, const char* what) {
  if (!holds) abortWith((std::string("check failed: ") + what).c_str());
}

// Nothing reached standard output or error by a path other than the run's
// write() calls: no stdio, no stray descriptor.
void checkNothingStray(const RunLog& log) {
  check(log.stray.empty(),
        "nothing reaches standard output or error but by the run's write()");
}

// The dialogue's transcript for the input that the run delivered. Input
// ends by a failure only where no read had met the end before it.
Transcript modelOf(const FuzzCase& c, const RunLog& log) {
  const bool failed = log.readError != 0 && !log.endSeen;
  return modelDialogue(c.typedBeforeEnd().substr(0, log.delivered),
                       failed ? InputEnd::kFailure : InputEnd::kEnd);
}

// True when the run read all of its input and met the end, or something
// cut it short: a read failure or the reader gone.
bool readAll(const FuzzCase& c, const RunLog& log) {
  return log.readError != 0 || log.output.readerGone ||
         (log.endSeen && log.delivered == c.typedBeforeEnd().size());
}

// What arrived of `wanted` on an output with log `o`: of each write, the
// bytes it delivered.
std::string deliveredOf(const OutputLog& o, std::string_view wanted) {
  std::string expected;
  for (const WriteCall& w : o.writes) {
    check(w.offset + w.size <= wanted.size(),
          "no more output than the model's");
    expected.append(wanted.substr(w.offset, w.delivered));
  }
  return expected;
}

// Every end-of-line that output reached is where a write ended: nothing
// the program flushes stays in its buffer. (A prompt is flushed only when
// a read follows it, which the reads' check holds.)
void checkFlushes(const OutputLog& o, const Transcript& t) {
  auto w = o.writes.begin();
  for (const std::size_t f : t.flushes) {
    if (f > o.handed) return;
    if (std::binary_search(t.prompts.begin(), t.prompts.end(), f)) continue;
    while (w != o.writes.end() && w->offset + w->size < f) ++w;
    check(w != o.writes.end() && w->offset + w->size == f,
          "a write at each flush point");
  }
}

// Holds the writes and reads of a run to `t`. `ended` when nothing cut the
// run short.
void checkExchange(const RunLog& log, const Transcript& t, bool ended) {
  const OutputLog& o = log.output;
  check(o.arrived == deliveredOf(o, t.output),
        "the model's output, less what failed writes did not deliver");
  if (ended) check(o.handed == t.output.size(), "all of the model's output");
  checkFlushes(o, t);
  for (const ReadCall& r : log.reads) {
    const std::size_t need = t.needs.at(r.offset);
    check(need != Transcript::kNever, "no read beyond what the model reads");
    check(r.written == need, "the prompt written before each read");
  }
}

// Each read asks for a buffer of `capacity` bytes and is made only once
// the last is used up: of the reads the script left whole, all fill the
// buffer but the one that meets the end and the one that returns 0 there.
// A reader of one byte a read, or of half the buffer, makes more.
void checkReadCount(const RunLog& log, std::size_t capacity) {
  const auto whole =
      std::count_if(log.reads.begin(), log.reads.end(),
                    [](const ReadCall& r) { return !r.scripted; });
  check(static_cast<std::size_t>(whole) <= log.delivered / capacity + 2,
        "no more reads than the input's size needs");
}

// Runs the dialogue alone, through buffers of the sizes `c` chose.
void fuzzDialogue(const FuzzCase& c) {
  openRun(c.typedBeforeEnd(), false, c.script);
  int inError = 0;
  int outError = 0;
  {
    ConsoleInput input(STDIN_FILENO, c.inputCapacity);
    ConsoleOutput output(STDOUT_FILENO, c.outputCapacity);
    {
      const ConsoleStreams streams(input, output);
      runDialogue();
    }
    inError = input.error();
    outError = output.error();
  }
  const RunLog log = closeRun();
  checkReadCount(log, c.inputCapacity);
  check(inError == log.readError, "the input's error() is the read failure");
  check(outError == log.output.error,
        "the output's error() is the first failure");
  check(readAll(c, log), "all input read");
  checkExchange(log, modelOf(c, log), !log.output.readerGone);
  checkNothingStray(log);
}

// The numbers of zero or more among the blank-separated tokens of `text`.
std::vector<int32_t> valuesIn(std::string_view text) {
  static constexpr std::string_view kBlanks = " \t\n\v\f\r";
  std::vector<int32_t> values;
  for (std::size_t at = text.find_first_not_of(kBlanks);
       at != std::string_view::npos; at = text.find_first_not_of(kBlanks, at)) {
    const std::string_view token =
        text.substr(at, text.find_first_of(kBlanks, at) - at);
    int32_t value = 0;
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc() && end == token.data() + token.size() &&
        value >= 0) {
      values.push_back(value);
    }
    at += token.size();
  }
  return values;
}

// Renders one tree of the input's numbers, as an insertion shows it,
// through an output buffer of the size `c` chose.
void fuzzRendering(const FuzzCase& c) {
  const std::vector<int32_t> values = valuesIn(c.input);
  openRun({}, false, c.script);
  int outError = 0;
  {
    ConsoleOutput output(STDOUT_FILENO, c.outputCapacity);
    {
      const ConsoleStreams streams(*std::cin.rdbuf(), output);
      BinaryTree bt;
      for (const int32_t value : values) bt.insert(value, nullptr);
      bt.printTree(nullptr);
      bt.printTreeGeeks(10, 0, '<', nullptr);
      std::cout.flush();
    }
    outError = output.error();
  }
  const RunLog log = closeRun();
  check(outError == log.output.error,
        "the output's error() is the first failure");
  checkExchange(log, modelRendering(values), !log.output.readerGone);
  checkNothingStray(log);
}

// The one line of standard error for a failure of `err`.
std::string diagnostic(const char* what, int err) {
  return std::string("bstree: ") + what + ": " + std::strerror(err) + "\n";
}

// Holds standard error, whose log is `o`, to the one line `expected`: put
// in one write, continued only where a write was partial, and written
// whole, or up to the write that failed, and nothing after it.
void checkDiagnostic(const OutputLog& o, const std::string& expected) {
  check(o.arrived == deliveredOf(o, expected),
        "the one line of standard error, less what failed writes did not "
        "deliver");
  for (const WriteCall& w : o.writes) {
    check(w.offset + w.size == expected.size(),
          "the line on standard error in one write, continued only where it "
          "was partial");
  }
  for (std::size_t i = 0; i + 1 < o.writes.size(); ++i) {
    check(o.writes[i].error == 0,
          "no write of standard error after one that failed");
  }
  if (o.error == 0) {
    check(o.handed == expected.size(), "all of the line on standard error");
  }
}

// Runs main with the arguments `c` chose, on standard input, output and
// error as the run plays them.
void fuzzProgram(const FuzzCase& c) {
  openRun(c.typedBeforeEnd(), true, c.script);
  std::vector<char*> argv;
  for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  if (c.allocations >= 0) exhaustMemoryAfter(c.allocations);
  const int status =
      bstreeMain(static_cast<int>(c.arguments.size()), argv.data());
  const bool exhausted = restoreMemory();
  const RunLog log = closeRun();
  checkReadCount(log, ConsoleInput::kDefaultCapacity);

  std::string expectedError;
  if (exhausted) {
    expectedError = "bstree: out of memory\n";
  } else if (log.output.error != 0) {
    expectedError =
        diagnostic("cannot write standard output", log.output.error);
  } else if (log.readError != 0) {
    expectedError = diagnostic("cannot read standard input", log.readError);
  }
  check(status == (expectedError.empty() ? 0 : 1), "the exit status");
  checkDiagnostic(log.diagnostics, expectedError);

  const std::string_view option = c.arguments.size() > 1 ? c.arguments[1] : "";
  Transcript t;
  if (option == "--help" || option == "--version") {
    check(log.reads.empty(), "--help and --version read nothing");
    t.output = option == "--help" ? kUsage : "bstree " BSTREE_VERSION "\n";
    t.flushes = {t.output.size()};
  } else {
    t = modelOf(c, log);
    check(exhausted || readAll(c, log), "all input read");
  }
  // With buffers of the program's own sizes, only a flush writes.
  for (const WriteCall& w : log.output.writes) {
    check(t.flushedAt(w.offset + w.size), "every write ends at a flush");
  }
  checkExchange(log, t, !exhausted && !log.output.readerGone);
  checkNothingStray(log);
}

std::size_t mostGenerated = kMostGenerated;  // per input

// True when `path` names a file that a long run wrote: make fuzz-long
// names its findings long-crash-*, long-timeout-* and so on.
bool writtenByALongRun(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1)
      .starts_with("long-");
}

}  // namespace

// BSTREE_FUZZ_LONG=1 in the environment makes runs long: enough numbers
// for listings of several KiB. So does a file that a long run wrote, given
// to replay: it then fails again as it did. libFuzzer is told to leave
// standard error to the runs (-close_fd_mask=2): its own output, and the
// sanitizers' reports, go to a copy of it. (libFuzzer sets the signature.)
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* longRuns = std::getenv("BSTREE_FUZZ_LONG");
  bool longMode = longRuns != nullptr && std::string_view(longRuns) == "1";
  for (int i = 1; i < *argc; ++i) {
    longMode = longMode || writtenByALongRun((*argv)[i]);
  }
  if (longMode) mostGenerated = kMostGeneratedInLongRuns;
  prepareRuns();
  static std::vector<char*> arguments;
  static std::string leaveStandardError = "-close_fd_mask=2";
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(leaveStandardError.data());
  arguments.push_back(nullptr);
  *argv = arguments.data();
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzCase c = decodeCase(std::span(data, size), mostGenerated);
  switch (c.mode) {
    case Mode::kDialogue:
      fuzzDialogue(c);
      break;
    case Mode::kProgram:
      fuzzProgram(c);
      break;
    case Mode::kRendering:
      fuzzRendering(c);
      break;
  }
  return 0;
}
