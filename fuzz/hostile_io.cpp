#include "hostile_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "exhaustible_new.h"

// The real calls, as the linker's --wrap names them.
extern "C" {
ssize_t __real_read(int fd, void* buf, size_t count);         // NOLINT
ssize_t __real_write(int fd, const void* buf, size_t count);  // NOLINT
int __real_poll(pollfd* fds, nfds_t nfds, int timeout);       // NOLINT
}

namespace {

// What a script byte makes a call do: its top three bits are the kind,
// the rest a length or a choice.
enum Kind : uint8_t {
  kWhole,
  kShortHead,  // read or write at most 1 + param bytes
  kShortTail,  // leave 1 + param bytes unread or unwritten
  kInterrupt,  // EINTR
  kAgain,      // EAGAIN
  kFailure,    // a hard failure
  kZero,       // a write that returns 0
  kWholeToo,
};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "hostile I/O: %s\n", what);
  std::abort();
}

// The length a short call of kind `kind` takes of `n` bytes; at least one.
std::size_t shortened(Kind kind, std::size_t n, std::size_t param) {
  const std::size_t cut = std::min(n - 1, param + 1);
  return kind == kShortHead ? std::max<std::size_t>(cut, 1) : n - cut;
}

class Run {
 public:
  Run(Channel input, Channel output, Channel error,
      std::span<const uint8_t> steps, ErrorChannel faults)
      : in(input),
        out(output),
        err(error),
        script(steps),
        errorFaults(faults) {}

  [[nodiscard]] bool reads(int fd) const { return fd == in.seen; }
  [[nodiscard]] bool writes(int fd) const {
    return fd == out.seen || fd == err.seen;
  }
  [[nodiscard]] bool waitsOn(int fd) const { return reads(fd) || writes(fd); }

  ssize_t read(void* buf, std::size_t count) {
    const UncountedAllocations bookkeeping;
    // Tried again, the call would fail again, forever: stop at once.
    if (log.readError != 0) broken("a read after a read failure");
    log.reads.push_back({log.delivered, log.handed, log.readerGone});
    const uint8_t step = next();
    const auto kind = static_cast<Kind>(step >> 5);
    switch (kind) {
      case kInterrupt:
        return failWith(EINTR);
      case kAgain:
        return failWith(EAGAIN);
      case kFailure:
        log.readError = (step & 1) != 0 ? EISDIR : EIO;
        return failWith(log.readError);
      case kShortHead:
      case kShortTail:
        count = shortened(kind, count, step & 31U);
        break;
      default:
        break;
    }
    const ssize_t got = __real_read(in.file, buf, count);
    if (got > 0) log.delivered += static_cast<std::size_t>(got);
    if (got == 0) log.endSeen = true;
    return got;
  }

  ssize_t write(int fd, const void* buf, std::size_t n) {
    const UncountedAllocations bookkeeping;
    if (fd == err.seen) return writeError(buf, n);
    if (log.readerGone) broken("a write after EPIPE");
    if (n == 0) return 0;
    const uint8_t step = next();
    const auto kind = static_cast<Kind>(step >> 5);
    switch (kind) {
      case kInterrupt:
        return failWith(EINTR);
      case kAgain:
        return failWith(EAGAIN);
      case kFailure: {
        static constexpr std::array<int, 3> kErrors = {EIO, ENOSPC, EPIPE};
        const int error = kErrors[(step & 31U) % kErrors.size()];
        drop(n, error);
        log.readerGone = error == EPIPE;
        return failWith(error);
      }
      case kZero:
        drop(n, EIO);  // the program must count it a failure
        return 0;
      case kShortHead:
      case kShortTail:
        return deliver(buf, n, shortened(kind, n, step & 31U));
      default:
        return deliver(buf, n, n);
    }
  }

  int poll(pollfd* fds, nfds_t nfds) {
    if (static_cast<Kind>(next() >> 5) == kInterrupt) return failWith(EINTR);
    for (nfds_t i = 0; i < nfds; ++i) fds[i].revents = fds[i].events;
    return static_cast<int>(nfds);
  }

  RunLog log;

 private:
  // The next script byte, or a whole call once the script is used up.
  uint8_t next() {
    if (script.empty()) return 0;
    const uint8_t step = script.front();
    script = script.subspan(1);
    return step;
  }

  static int failWith(int error) {
    errno = error;
    return -1;
  }

  // Notes that the `n` bytes of a write are lost, by `error`.
  void drop(std::size_t n, int error) {
    log.writes.push_back({log.handed, n, 0, error});
    log.handed += n;
    if (log.writeError == 0) log.writeError = error;
  }

  // Writes the first `k` of the `n` bytes at `buf` to the memory file.
  ssize_t deliver(const void* buf, std::size_t n, std::size_t k) {
    if (__real_write(out.file, buf, k) != static_cast<ssize_t>(k)) {
      broken("writing a memory file");
    }
    log.writes.push_back({log.handed, n, k, 0});
    log.handed += k;
    return static_cast<ssize_t>(k);
  }

  // Standard error: short writes, EINTR and perhaps EAGAIN, never lost.
  ssize_t writeError(const void* buf, std::size_t n) {
    const uint8_t step = next();
    const auto kind = static_cast<Kind>(step >> 5);
    if (kind == kInterrupt) return failWith(EINTR);
    if (kind == kAgain && errorFaults == ErrorChannel::kEagain) {
      return failWith(EAGAIN);
    }
    const std::size_t k = (kind == kShortHead || kind == kShortTail) && n > 0
                              ? shortened(kind, n, step & 31U)
                              : n;
    return __real_write(err.file, buf, k);
  }

  Channel in;
  Channel out;
  Channel err;
  std::span<const uint8_t> script;  // what is left of it
  ErrorChannel errorFaults;
};

Run* open = nullptr;  // the open run, if any

}  // namespace

void openRun(Channel in, Channel out, Channel err,
             std::span<const uint8_t> script, ErrorChannel errorFaults) {
  if (open != nullptr) broken("a run is open already");
  open = new Run(in, out, err, script, errorFaults);
}

RunLog closeRun() {
  RunLog log = std::move(open->log);
  delete open;
  open = nullptr;
  return log;
}

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (open == nullptr || !open->reads(fd)) return __real_read(fd, buf, count);
  return open->read(buf, count);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  if (open == nullptr || !open->writes(fd)) return __real_write(fd, buf, count);
  return open->write(fd, buf, count);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __wrap_poll(pollfd* fds, nfds_t nfds, int timeout) {
  if (open == nullptr || nfds != 1 || !open->waitsOn(fds[0].fd)) {
    return __real_poll(fds, nfds, timeout);
  }
  return open->poll(fds, nfds);
}

}  // extern "C"
