#include "hostile_io.h"

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "exhaustible_new.h"

// The real calls, as the linker's --wrap names them.
extern "C" {
ssize_t __real_read(int fd, void* buf, size_t count);                // NOLINT
ssize_t __real_write(int fd, const void* buf, size_t count);         // NOLINT
int __real_poll(pollfd* fds, nfds_t nfds, int timeout);              // NOLINT
int __real_nanosleep(const timespec* request, timespec* remaining);  // NOLINT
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
  kStretch,    // this call and the next 2^param - 1 behave
};

constexpr int64_t kMillisecond = 1000000;  // in nanoseconds
constexpr int64_t kLongestSleep = 100 * kMillisecond;

int messages = STDERR_FILENO;  // where the fuzzer's own messages go
int savedOutput = -1;          // the real standard output, kept
int strayCapture = -1;  // the file standard output and error are in a run

[[noreturn]] void broken(const char* what) {
  dprintf(messages, "hostile I/O: %s\n", what);
  std::abort();
}

// The length a short call of kind `kind` takes of `n` bytes; at least one.
std::size_t shortened(Kind kind, std::size_t n, std::size_t param) {
  const std::size_t cut = std::min(n - 1, param + 1);
  return kind == kShortHead ? std::max<std::size_t>(cut, 1) : n - cut;
}

int failWith(int error) {
  errno = error;
  return -1;
}

class Run {
 public:
  Run(std::string_view typed, bool withError, std::span<const uint8_t> steps)
      : input(typed),
        err(withError ? STDERR_FILENO : -1),
        script(steps),
        owner(pthread_self()) {}

  [[nodiscard]] static bool reads(int fd) { return fd == STDIN_FILENO; }
  [[nodiscard]] bool writes(int fd) const {
    return fd == STDOUT_FILENO || fd == err;
  }
  // True when the calling thread is the one that opened the run.
  [[nodiscard]] bool ownsThread() const {
    return pthread_equal(owner, pthread_self()) != 0;
  }

  ssize_t read(void* buf, std::size_t count) {
    const UncountedAllocations bookkeeping;
    // Tried again, the call would fail again, forever: stop at once.
    if (log.readError != 0) broken("a read after a read failure");
    // The end of input is final, though the terminal would give more.
    if (log.endSeen) broken("a read after one that returned 0");
    // Nobody is left to answer: not even the awaited answer is worth it.
    if (log.output.readerGone || log.diagnostics.readerGone) {
      broken("a read after EPIPE");
    }
    noWaitPending();
    const uint8_t step = next();
    const auto kind = static_cast<Kind>(step >> 5);
    log.reads.push_back(
        {log.delivered, log.output.handed, kind != kWhole && kind != kZero});
    switch (kind) {
      case kInterrupt:
        return failWith(EINTR);
      case kAgain:
        return awaitPoll(STDIN_FILENO, POLLIN);
      case kFailure:
        log.readError = (step & 1) != 0 ? EISDIR : EIO;
        finished();
        return failWith(log.readError);
      case kShortHead:
      case kShortTail:
        count = shortened(kind, count, step & 31U);
        break;
      default:
        break;
    }
    finished();
    count = std::min(count, input.size() - log.delivered);
    std::copy_n(input.data() + log.delivered, count, static_cast<char*>(buf));
    log.delivered += count;
    if (count == 0) log.endSeen = true;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(int fd, const void* buf, std::size_t n) {
    const UncountedAllocations bookkeeping;
    OutputLog& o = fd == STDOUT_FILENO ? log.output : log.diagnostics;
    if (o.readerGone) broken("a write after EPIPE");
    noWaitPending();
    if (n == 0) return 0;
    const uint8_t step = next();
    const auto kind = static_cast<Kind>(step >> 5);
    switch (kind) {
      case kInterrupt:
        return failWith(EINTR);
      case kAgain:
        return awaitPoll(fd, POLLOUT);
      case kFailure: {
        static constexpr std::array<int, 3> kErrors = {EIO, ENOSPC, EPIPE};
        const int error = kErrors[(step & 31U) % kErrors.size()];
        drop(o, n, error);
        o.readerGone = error == EPIPE;
        finished();
        return failWith(error);
      }
      case kZero:
        drop(o, n, EIO);  // the program must count it a failure
        finished();
        return 0;
      case kShortHead:
      case kShortTail:
        return deliver(fd, buf, n, shortened(kind, n, step & 31U));
      default:
        return deliver(fd, buf, n, n);
    }
  }

  int poll(pollfd* fds, nfds_t nfds, int timeout) {
    if (wait == Wait::kSleep) broken("a failed poll tried again at once");
    if (wait != Wait::kPoll) broken("a poll with no EAGAIN to wait for");
    if (nfds != 1 || fds[0].fd != waitFd) {
      broken("a poll of another descriptor than the one that gave EAGAIN");
    }
    if ((fds[0].events & (POLLIN | POLLOUT)) != waitEvents) {
      broken(waitEvents == POLLOUT ? "a poll for reading where a write waits"
                                   : "a poll for writing where a read waits");
    }
    if (timeout >= 0) broken("a poll with a timeout");
    const uint8_t step = next();
    switch (static_cast<Kind>(step >> 5)) {
      case kInterrupt:
        wait = Wait::kNone;
        return failWith(EINTR);
      case kFailure:
        wait = Wait::kSleep;
        return failWith((step & 1) != 0 ? ENOMEM : EINVAL);
      default:
        wait = Wait::kNone;
        fds[0].revents = fds[0].events;
        return 1;
    }
  }

  int sleep(const timespec* request) {
    if (wait != Wait::kSleep) broken("a sleep with no failed poll before it");
    const int64_t length =
        int64_t{request->tv_sec} * 1000 * kMillisecond + request->tv_nsec;
    const int64_t due =
        lastSleep == 0 ? kMillisecond : std::min(lastSleep * 2, kLongestSleep);
    if (length != due) {
      broken("a sleep off the backoff: 1 ms, doubling up to 100 ms");
    }
    lastSleep = length;
    wait = Wait::kNone;
    return 0;
  }

  RunLog log;

 private:
  // What the program must do before it tries a read or write again.
  enum class Wait {
    kNone,
    kPoll,   // poll: the call returned EAGAIN
    kSleep,  // sleep: the poll failed
  };

  // The next script byte, or a whole call once the script is used up.
  uint8_t next() {
    if (behaving > 0) {
      --behaving;
      return 0;
    }
    if (script.empty()) return 0;
    const uint8_t step = script.front();
    script = script.subspan(1);
    if (static_cast<Kind>(step >> 5) == kStretch) {
      behaving = (uint64_t{1} << (step & 31U)) - 1;
      return 0;
    }
    return step;
  }

  // Fails a call on `fd` with EAGAIN: a poll for `events` must come next.
  int awaitPoll(int fd, short events) {
    wait = Wait::kPoll;
    waitFd = fd;
    waitEvents = events;
    return failWith(EAGAIN);
  }

  // A read or write is tried: nothing may be left to wait for.
  void noWaitPending() const {
    if (wait == Wait::kPoll)
      broken("EAGAIN tried again without a poll: a spin");
    if (wait == Wait::kSleep) {
      broken("a failed poll followed by a retry without a sleep: a spin");
    }
  }

  // A call is over, its sleeps with it: the next one's start at 1 ms.
  void finished() { lastSleep = 0; }

  // Notes that the `n` bytes of a write to `o` are lost, by `error`.
  static void drop(OutputLog& o, std::size_t n, int error) {
    o.writes.push_back({o.handed, n, 0, error});
    o.handed += n;
    if (o.error == 0) o.error = error;
  }

  // Delivers the first `k` of the `n` bytes at `buf` to `fd`'s log.
  ssize_t deliver(int fd, const void* buf, std::size_t n, std::size_t k) {
    OutputLog& o = fd == STDOUT_FILENO ? log.output : log.diagnostics;
    o.arrived.append(static_cast<const char*>(buf), k);
    o.writes.push_back({o.handed, n, k, 0});
    o.handed += k;
    // All that was asked for arrived: the program's call is over.
    if (k == n) finished();
    return static_cast<ssize_t>(k);
  }

  std::string_view input;           // all that standard input holds
  int err;                          // standard error, or -1: not the run's
  std::span<const uint8_t> script;  // what is left of it
  uint64_t behaving = 0;            // calls left that behave
  Wait wait = Wait::kNone;
  int waitFd = -1;        // the descriptor that gave EAGAIN
  short waitEvents = 0;   // what it waits for
  int64_t lastSleep = 0;  // of the call under way, in ns; 0: none yet
  pthread_t owner;        // the thread that opened the run
};

Run* open = nullptr;  // the open run, if any

// The open run, when the calling thread is the one that opened it.
Run* ownRun() { return open != nullptr && open->ownsThread() ? open : nullptr; }

}  // namespace

void prepareRuns() {
  messages = ::dup(STDERR_FILENO);
  savedOutput = ::dup(STDOUT_FILENO);
  strayCapture = ::memfd_create("stray-output", 0);
  if (messages < 0 || savedOutput < 0 || strayCapture < 0) {
    broken("no descriptors for a run");
  }
}

void abortWith(const char* message) {
  dprintf(messages, "%s\n", message);
  std::abort();
}

void openRun(std::string_view input, bool withError,
             std::span<const uint8_t> script) {
  if (open != nullptr) broken("a run is open already");
  if (strayCapture < 0) broken("prepareRuns() has not been called");
  if (::ftruncate(strayCapture, 0) != 0 ||
      ::lseek(strayCapture, 0, SEEK_SET) != 0 ||
      ::dup2(strayCapture, STDOUT_FILENO) < 0 ||
      ::dup2(strayCapture, STDERR_FILENO) < 0) {
    broken("standard output and error cannot be captured");
  }
  open = new Run(input, withError, script);
}

RunLog closeRun() {
  // What stdio holds for them is theirs too.
  std::fflush(stdout);
  std::fflush(stderr);
  std::array<char, 256> stray{};
  const ssize_t n = ::pread(strayCapture, stray.data(), stray.size(), 0);
  open->log.stray.assign(stray.data(),
                         static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  ::dup2(savedOutput, STDOUT_FILENO);
  RunLog log = std::move(open->log);
  delete open;
  open = nullptr;
  return log;
}

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t __wrap_read(int fd, void* buf, size_t count) {
  if (open == nullptr || !Run::reads(fd)) return __real_read(fd, buf, count);
  return open->read(buf, count);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t __wrap_write(int fd, const void* buf, size_t count) {
  if (open == nullptr || !open->writes(fd)) return __real_write(fd, buf, count);
  return open->write(fd, buf, count);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __wrap_poll(pollfd* fds, nfds_t nfds, int timeout) {
  Run* const run = ownRun();
  return run != nullptr ? run->poll(fds, nfds, timeout)
                        : __real_poll(fds, nfds, timeout);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __wrap_nanosleep(const timespec* request, timespec* remaining) {
  Run* const run = ownRun();
  return run != nullptr ? run->sleep(request)
                        : __real_nanosleep(request, remaining);
}

}  // extern "C"
