// The stream buffers that stand behind std::cin and std::cout, on the raw
// descriptors of standard input and output.
//
// Contract:
//   - ConsoleOutput holds what is written between two flushes, up to its
//     capacity, and writes it out only when flushed or full. Every byte
//     reaches the descriptor, in order: partial writes are continued, EINTR
//     is retried, and EAGAIN waits in poll() until the descriptor is
//     writable.
//   - The buffer is kept blank ahead of what has been written, so that
//     putBlanks() puts blanks by moving past them instead of copying them.
//   - Any other write failure drops the bytes of that write and is recorded:
//     error() is the errno of the first one. Later writes are still tried,
//     with one exception: after EPIPE the reader has gone, so everything
//     written later is dropped and every flush fails (pubsync() returns -1,
//     which sets badbit on the stream that flushes).
//   - ConsoleInput reads the descriptor into its buffer when the stream
//     needs more. EINTR is retried and EAGAIN waits in poll() until the
//     descriptor is readable. The end of input and any other read failure
//     are the end of the stream, for good: no read is tried after either,
//     even where the descriptor would give more (a terminal does, after
//     Ctrl-D). A failure is recorded as error().
//   - Neither allocates after construction, throws, or closes its descriptor.
//   - No wait spins: where poll() itself fails (but for EINTR), the wait
//     sleeps instead, from 1 ms doubling up to 100 ms, and the call is
//     tried again.
#ifndef BSTREE_CONSOLE_H_
#define BSTREE_CONSOLE_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <streambuf>

// Writes the `n` bytes at `s` to `fd`, as ConsoleOutput does: continues
// partial writes, retries EINTR and waits on EAGAIN. Returns 0 once all are
// written, or the errno of the write that failed (EIO for one of no bytes).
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

  // True once a write failed with EPIPE: nothing written later can arrive.
  [[nodiscard]] bool readerGone() const { return gone; }

  // The most bytes a caller composes in place (see lineRoom()).
  static constexpr std::ptrdiff_t kLineRoom = 32;
  // How far past a composed line's end the caller may have written.
  static constexpr std::size_t kComposedSpill = 16;

  // Where a short line can be composed in place, when the buffer has
  // kLineRoom bytes of room, or null. The caller writes the line there,
  // and nothing beyond kComposedSpill bytes past its end, then calls
  // putComposed().
  [[nodiscard]] char* lineRoom() {
    return epptr() - pptr() >= kLineRoom ? pptr() : nullptr;
  }

  // Puts the line composed at lineRoom() up to `end`, and blanks again the
  // kComposedSpill bytes after it.
  void putComposed(char* end) {
    std::memset(end, ' ', kComposedSpill);
    pbump(static_cast<int>(end - pptr()));
  }

  // Puts `n` blanks, as sputn() of as many blanks would; where the buffer
  // is blank already, that costs nothing per blank.
  void putBlanks(std::size_t n) {
    const std::ptrdiff_t blank = blankEnd - pptr();
    if (blank <= 0 || n > static_cast<std::size_t>(blank)) {
      putMoreBlanks(n);
      return;
    }
    if (pptr() == dataFrom) dataFrom += n;
    pbump(static_cast<int>(n));
  }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // putBlanks() beyond the blanks the buffer holds.
  void putMoreBlanks(std::size_t n);
  // Writes out what the buffer holds and empties it.
  void drain();
  // Records the errno of a failed write; 0 is none.
  void record(int err);

  int fd;  // the descriptor written to
  // The buffer: sized at run time, and blanked only as output reaches it,
  // so that pages are touched only then.
  std::unique_ptr<char[]> store;  // NOLINT(modernize-avoid-c-arrays)
  char* blankEnd;                 // [pptr(), blankEnd) holds only blanks
  char* dataFrom;                 // [pbase(), dataFrom) was put as blanks
  int firstError = 0;             // errno of the first failed write
  bool gone = false;              // a write has failed with EPIPE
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
