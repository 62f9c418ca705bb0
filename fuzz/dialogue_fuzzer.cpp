// Runs the dialogue, or the program's main, on a fuzz input that also
// plays hostile descriptors (see hostile_io.h) and picks the buffer sizes,
// the arguments and an allocation that fails (see fuzz_case.h). The oracle
// holds each run to the console's contract and a plain model of the
// dialogue (see model.h):
//   - the bytes that arrived are the model's output less the bytes that
//     each failed write did not deliver; without a failure, or the reader
//     gone, or memory exhausted, that is all of it, and all input was read;
//   - before each read, every byte of the prompt before it was written;
//   - error() of each buffer is the first hard failure on its side; no
//     read follows a read failure, no write an EPIPE, and the dialogue
//     reads no further than the answer it was waiting for then;
//   - main: the exit status and the one line of standard error follow
//     from the failures, every write ends where the program flushes, and
//     running out of memory gives "bstree: out of memory" and status 1.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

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
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// A memory file holding `text`, positioned at its start.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view text = {})
      : fd(memfd_create("bstree-fuzz", 0)) {
    check(fd >= 0 &&
              ::write(fd, text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size()) &&
              ::lseek(fd, 0, SEEK_SET) == 0,
          "a memory file");
  }
  ~MemoryFile() { ::close(fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  [[nodiscard]] std::string contents() const {
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    check(::pread(fd, text.data(), text.size(), 0) ==
              static_cast<ssize_t>(text.size()),
          "reading a memory file back");
    return text;
  }

  const int fd;  // NOLINT(*-non-private-member-variables-in-classes)
};

// The dialogue's transcript for the input that the run delivered. Input
// ends by a failure only where no read had met the end before it.
Transcript modelOf(const FuzzCase& c, const RunLog& log) {
  const bool failed = log.readError != 0 && !log.endSeen;
  return modelDialogue(std::string_view(c.input).substr(0, log.delivered),
                       failed ? InputEnd::kFailure : InputEnd::kEnd);
}

// Holds the writes and reads of a run, whose output `arrived`, to `t`.
// `ended` when nothing cut the run short.
void checkExchange(const RunLog& log, const Transcript& t,
                   const std::string& arrived, bool ended) {
  std::string expected;
  std::size_t promptsBeforeGone = 0;
  for (const WriteCall& w : log.writes) {
    check(w.offset + w.size <= t.output.size(),
          "no more output than the model's");
    expected.append(t.output, w.offset, w.delivered);
    if (w.error == EPIPE)
      promptsBeforeGone = t.promptsWithin(w.offset + w.size);
  }
  check(arrived == expected,
        "the model's output, less what failed writes did not deliver");
  if (ended) check(log.handed == t.output.size(), "all of the model's output");
  for (const ReadCall& r : log.reads) {
    const std::size_t need = t.needs.at(r.offset);
    check(need != Transcript::kNever, "no read beyond what the model reads");
    if (r.readerGone) {
      check(t.promptsWithin(need) <= promptsBeforeGone + 1,
            "no answer read after the one awaited when the reader went");
    } else {
      check(r.written == need, "the prompt written before each read");
    }
  }
}

// Runs the dialogue alone, through buffers of the sizes `c` chose.
void fuzzDialogue(const FuzzCase& c) {
  MemoryFile in(c.input);
  MemoryFile out;
  openRun({in.fd, in.fd}, {out.fd, out.fd}, {}, c.script,
          ErrorChannel::kNoEagain);
  int inError = 0;
  int outError = 0;
  {
    ConsoleInput input(in.fd, c.inputCapacity);
    ConsoleOutput output(out.fd, c.outputCapacity);
    {
      const ConsoleStreams streams(input, output);
      runDialogue();
    }
    inError = input.error();
    outError = output.error();
  }
  const RunLog log = closeRun();
  check(inError == log.readError, "the input's error() is the read failure");
  check(outError == log.writeError,
        "the output's error() is the first failure");
  check(log.readError != 0 || log.readerGone || log.delivered == c.input.size(),
        "all input read");
  checkExchange(log, modelOf(c, log), out.contents(), !log.readerGone);
}

// The one line of standard error for a failure of `err`.
std::string diagnostic(const char* what, int err) {
  return std::string("bstree: ") + what + ": " + std::strerror(err) + "\n";
}

// Runs main with the arguments `c` chose on memory files for standard
// input, output and error.
void fuzzProgram(const FuzzCase& c) {
  MemoryFile in(c.input);
  MemoryFile out;
  MemoryFile err;
  openRun({STDIN_FILENO, in.fd}, {STDOUT_FILENO, out.fd},
          {STDERR_FILENO, err.fd}, c.script, ErrorChannel::kEagain);
  std::vector<char*> argv;
  for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  if (c.allocations >= 0) exhaustMemoryAfter(c.allocations);
  const int status =
      bstreeMain(static_cast<int>(c.arguments.size()), argv.data());
  const bool exhausted = restoreMemory();
  const RunLog log = closeRun();

  std::string expectedError;
  if (exhausted) {
    expectedError = "bstree: out of memory\n";
  } else if (log.writeError != 0) {
    expectedError = diagnostic("cannot write standard output", log.writeError);
  } else if (log.readError != 0) {
    expectedError = diagnostic("cannot read standard input", log.readError);
  }
  check(status == (expectedError.empty() ? 0 : 1), "the exit status");
  check(err.contents() == expectedError, "the one line of standard error");

  const std::string_view option = c.arguments.size() > 1 ? c.arguments[1] : "";
  const std::string arrived = out.contents();
  if (option == "--help") {
    check(log.reads.empty(), "--help reads nothing");
    for (const WriteCall& w : log.writes) {
      check(w.offset + w.size == log.handed, "--help flushes once");
    }
    check(log.writeError != 0 || exhausted ||
              (arrived.starts_with("Usage: bstree [--help | --version]\n") &&
               arrived.ends_with("\n")),
          "--help prints the usage");
    return;
  }
  Transcript t;
  if (option == "--version") {
    check(log.reads.empty(), "--version reads nothing");
    t.output = "bstree " BSTREE_VERSION "\n";
    t.flushes = {t.output.size()};
  } else {
    t = modelOf(c, log);
    check(exhausted || log.readError != 0 || log.readerGone ||
              log.delivered == c.input.size(),
          "all input read");
  }
  // With buffers of the program's own sizes, only a flush writes.
  for (const WriteCall& w : log.writes) {
    check(t.flushedAt(w.offset + w.size), "every write ends at a flush");
  }
  checkExchange(log, t, arrived, !exhausted && !log.readerGone);
}

std::size_t mostGenerated = kMostGenerated;  // per input

}  // namespace

// BSTREE_FUZZ_LONG=1 in the environment makes runs long: enough numbers
// for listings of several KiB.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* longRuns = std::getenv("BSTREE_FUZZ_LONG");
  if (longRuns != nullptr && std::string_view(longRuns) == "1") {
    mostGenerated = kMostGeneratedInLongRuns;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzCase c = decodeCase(std::span(data, size), mostGenerated);
  if (c.runsProgram) {
    fuzzProgram(c);
  } else {
    fuzzDialogue(c);
  }
  return 0;
}
