// read(), write(), poll() and nanosleep() as a fuzz input has them behave.
//
// The fuzz build links with -Wl,--wrap=read,--wrap=write,--wrap=poll,
// --wrap=nanosleep, so every such call made by the program comes here
// first. While a run is open, calls on standard input, output and error
// follow the run's script, one script byte a call: a whole or short read,
// a whole or partial write, EINTR, EAGAIN, a hard failure, or a stretch of
// calls that behave; poll() is ready, interrupted or fails. Reads copy
// from the run's input and writes into its log, so that no data goes
// through the kernel. Once the script is used up, calls behave. A read
// returns 0 at the end of the run's input, as a terminal's does after
// Ctrl-D, though it would give more after that.
// Calls on any other descriptor, or with no run open, are the real ones;
// poll() and nanosleep() belong to the run when the run's thread makes
// them, and do not wait. During a run the real standard output and error
// are a file of the fuzzer's, so that what reaches them by any other path,
// stdio's included, shows in the run's log.
//
// The console's contract is held here, where the calls' order shows it,
// and where the fault would otherwise repeat forever; any breach ends the
// process with a message:
//   - no read follows a read failure or one that returned 0 (the end of
//     input is final, though the terminal would give more), no read
//     follows EPIPE on either
//     output (nobody is left to answer), and no write of an output
//     follows EPIPE on it (the reader has gone);
//   - after EAGAIN, the call is tried again only after a poll() of that
//     descriptor, for reading or writing as the call does, with no
//     timeout; after an interrupted poll() at once, after a failed one only
//     after a sleep (no retry spins);
//   - a sleep follows only a failed poll(), and the sleeps of one call
//     take 1 ms, then twice the one before, up to 100 ms.
#ifndef BSTREE_FUZZ_HOSTILE_IO_H_
#define BSTREE_FUZZ_HOSTILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A write that delivered bytes or failed.
struct WriteCall {
  std::size_t offset = 0;     // where its bytes start in the output
  std::size_t size = 0;       // bytes the program asked to write
  std::size_t delivered = 0;  // bytes that arrived
  int error = 0;              // errno the program must record, else 0
};

// What happened on standard output or standard error.
struct OutputLog {
  std::vector<WriteCall> writes;
  std::string arrived;  // the bytes delivered, in order
  // Bytes handed over: delivered, or dropped by a failed write.
  std::size_t handed = 0;
  int error = 0;            // errno of the first failed write, or 0
  bool readerGone = false;  // an EPIPE was injected
};

// A read of standard input.
struct ReadCall {
  std::size_t offset = 0;   // input bytes delivered before it
  std::size_t written = 0;  // output bytes handed over before it
  bool scripted = false;    // the script cut it short or failed it
};

// What happened in a run.
struct RunLog {
  std::vector<ReadCall> reads;
  OutputLog output;           // standard output
  OutputLog diagnostics;      // standard error
  std::size_t delivered = 0;  // input bytes delivered
  // What reached the real standard output or error, by no call that the
  // run played.
  std::string stray;
  int readError = 0;     // errno of the injected read failure, or 0
  bool endSeen = false;  // a read returned 0, the end of input
};

// Readies the process for runs, before libFuzzer takes standard error for
// itself: keeps a copy of standard error for the fuzzer's own messages,
// and one of standard output to give back after each run. libFuzzer must
// then move its output off standard error (-close_fd_mask=2), which leaves
// the descriptor to the runs.
void prepareRuns();

// Ends the process with `message` on the fuzzer's copy of standard error.
[[noreturn]] void abortWith(const char* message);

// Opens a run on standard input, which holds `input`, on standard output
// and, where `withError`, on standard error, following `script`; `input`
// and `script` must outlive it. A read returns 0 at the end of `input`. At
// most one run is open at a time.
void openRun(std::string_view input, bool withError,
             std::span<const uint8_t> script);

// Closes the run and returns what happened in it.
RunLog closeRun();

#endif  // BSTREE_FUZZ_HOSTILE_IO_H_
