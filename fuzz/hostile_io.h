// read(), write() and poll() as a fuzz input has them behave.
//
// The fuzz build links with -Wl,--wrap=read,--wrap=write,--wrap=poll, so
// every such call made by the program comes here first. While a run is
// open, calls on its descriptors follow the run's script, one script byte
// a call: a whole or short read, a whole or partial write, EINTR, EAGAIN
// or a hard failure; the data itself goes to and from real memory files.
// Once the script is used up, calls behave normally. Calls on any other
// descriptor, or with no run open, are the real ones.
//
// The console's contract is held here where the fault would otherwise
// repeat forever: a read after an injected read failure, or a write of
// standard output after an injected EPIPE (the reader has gone), ends the
// process with a message.
#ifndef BSTREE_FUZZ_HOSTILE_IO_H_
#define BSTREE_FUZZ_HOSTILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A descriptor as the program sees it, and the memory file behind it.
struct Channel {
  int seen = -1;  // the descriptor the program uses; -1: none
  int file = -1;  // the memory file its data goes to or comes from
};

// A write of standard output that delivered bytes or failed.
struct WriteCall {
  std::size_t offset = 0;     // where its bytes start in the output
  std::size_t size = 0;       // bytes the program asked to write
  std::size_t delivered = 0;  // bytes that arrived
  int error = 0;              // errno the program must record, else 0
};

// A read of standard input.
struct ReadCall {
  std::size_t offset = 0;   // input bytes delivered before it
  std::size_t written = 0;  // output bytes handed over before it
  bool readerGone = false;  // made after an injected EPIPE
};

// What happened in a run.
struct RunLog {
  std::vector<ReadCall> reads;
  std::vector<WriteCall> writes;
  // Output bytes handed over: delivered, or dropped by a failed write.
  std::size_t handed = 0;
  std::size_t delivered = 0;  // input bytes delivered
  int readError = 0;          // errno of the injected read failure, or 0
  bool endSeen = false;       // a read returned 0, the end of input
  int writeError = 0;         // errno of the first failed write, or 0
  bool readerGone = false;    // an EPIPE was injected
};

// How standard error may misbehave; it never fails hard.
enum class ErrorChannel {
  kNoEagain,  // short writes and EINTR only
  kEagain,    // EAGAIN as well
};

// Opens a run on these channels, following `script`, which must outlive
// it. At most one run is open at a time.
void openRun(Channel in, Channel out, Channel err,
             std::span<const uint8_t> script, ErrorChannel errorFaults);

// Closes the run and returns what happened in it.
RunLog closeRun();

#endif  // BSTREE_FUZZ_HOSTILE_IO_H_
