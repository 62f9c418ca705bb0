// The console: the stream buffers that stand behind std::cin and std::cout
// on the raw descriptors of standard input and output (ConsoleInput,
// ConsoleOutput), ConsoleStreams, which puts them there, and writeAll(), the
// write loop that ConsoleOutput and the diagnostic on standard error share.
//
// Contract:
//   - Both retry a call that EINTR interrupted, and on EAGAIN wait in
//     poll() until the descriptor is ready. No wait spins: where poll()
//     itself fails (but for EINTR), the wait sleeps instead, from 1 ms
//     doubling up to 100 ms, and the call is tried again.
//   - ConsoleOutput holds what is written between two flushes, up to its
//     capacity, and writes it out only when flushed or full. Every byte
//     reaches the descriptor, in order: partial writes are continued.
//   - Past pptr(), the buffer holds blanks only up to blankEnd: the
//     furthest that the buffer was filled to when written out (each
//     writing out blanks again what it wrote), or that putBlanks()
//     blanked. Up to there, putBlanks() puts blanks by moving past them
//     instead of copying them.
//   - Any other write failure drops the bytes of that write and is noted:
//     error() is the errno of the first one. Later writes are still tried,
//     with one exception: after EPIPE the reader has gone, so everything
//     written later is dropped and every flush fails (pubsync() returns -1,
//     which sets badbit on the stream that flushes).
//   - ConsoleInput reads the descriptor into its buffer when the stream
//     needs more. The end of input and any other read failure are the end
//     of the stream, for good: no read is tried after either, even where
//     the descriptor would give more (a terminal does, after Ctrl-D). A
//     failure is recorded as error().
//   - Neither allocates after construction, throws, or closes its descriptor.
#ifndef BSTREE_CONSOLE_H_
#define BSTREE_CONSOLE_H_

#include <unistd.h>

#include <cstddef>
#include <memory>
#include <streambuf>

// Writes the `n` bytes at `s` to `fd` as ConsoleOutput writes out. Returns 0
// once all are written, or the errno of the write that failed (EIO for one
// of no bytes).
int writeAll(int fd, const char* s, std::size_t n);

class ConsoleOutput final : public std::streambuf {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 20;

  // A buffer of `size` bytes, at least 64, for writing to `descriptor`.
  explicit ConsoleOutput(int descriptor = STDOUT_FILENO,
                         std::size_t size = kDefaultCapacity);

  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;
  ~ConsoleOutput() override = default;

  // The errno of the first failed write, or 0 when none has failed.
  [[nodiscard]] int error() const { return firstError; }

  // Puts `n` blanks, as sputn() of as many blanks would; where the buffer
  // is blank already, that costs nothing per blank.
  void putBlanks(std::size_t n) {
    const std::ptrdiff_t blank = blankEnd - pptr();
    if (blank <= 0 || n > static_cast<std::size_t>(blank)) {
      putMoreBlanks(n);
      return;
    }
    if (pptr() == blankLeadEnd) blankLeadEnd += n;
    pbump(static_cast<int>(n));
  }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out what the buffer holds and empties it; false once the reader
  // has gone. Inlined, and its write() call its own, so that the write loop
  // is called only for what that call did not take.
  [[gnu::always_inline]] bool writeOut() {
    const auto n = static_cast<std::size_t>(pptr() - pbase());
    if (n == 0) return !readerHasGone;
    if (!readerHasGone) {
      const ssize_t result = ::write(fd, pbase(), n);
      if (result != static_cast<ssize_t>(n)) finishWriteOut(n, result);
    }
    blankAgain();
    return !readerHasGone;
  }
  // putBlanks() beyond the blanks the buffer holds.
  void putMoreBlanks(std::size_t n);
  // xsputn() of `n` bytes that do not fit in the room left: fills the
  // buffer and writes it out, as often as they need.
  void putInParts(const char* s, std::size_t n);
  // Goes on with writeOut()'s write of `n` bytes that returned `result`.
  void finishWriteOut(std::size_t n, ssize_t result);
  // Blanks again what was written and empties the buffer.
  void blankAgain();
  // Notes the errno of a failed write; 0 is none.
  void noteError(int err);

  int fd;  // the descriptor written to
  // The buffer: sized at run time, and blanked only as output reaches it,
  // so that pages are touched only then.
  std::unique_ptr<char[]> store;  // NOLINT(modernize-avoid-c-arrays)
  char* blankEnd;                 // [pptr(), blankEnd) holds only blanks
  char* blankLeadEnd;             // [pbase(), blankLeadEnd) was put as blanks
  int firstError = 0;             // errno of the first failed write
  bool readerHasGone = false;     // a write has failed with EPIPE
};

class ConsoleInput final : public std::streambuf {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 16;

  // A buffer of `size` bytes for reading `descriptor`.
  explicit ConsoleInput(int descriptor = STDIN_FILENO,
                        std::size_t size = kDefaultCapacity);

  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;
  ~ConsoleInput() override = default;

  // The errno of the read that failed, or 0 when none has.
  [[nodiscard]] int error() const { return readError; }

 protected:
  int_type underflow() override;

 private:
  int fd;                         // the descriptor read from
  std::size_t capacity;           // size of the buffer
  std::unique_ptr<char[]> store;  // NOLINT(modernize-avoid-c-arrays)
  int readError = 0;              // errno of the failed read
  bool atEnd = false;             // a read returned 0 or failed
};

// Puts `in` behind std::cin and `out` behind std::cout while in scope, and
// gives the streams back their own buffers when it ends.
class ConsoleStreams {
 public:
  ConsoleStreams(std::streambuf& in, std::streambuf& out);
  ~ConsoleStreams();

  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;

 private:
  std::streambuf* savedIn;   // std::cin's buffer before
  std::streambuf* savedOut;  // std::cout's buffer before
};

#endif  // BSTREE_CONSOLE_H_
