// The console's write loop against results that a real descriptor gives
// too rarely to test on: a partial write that leaves one byte, a write of
// no bytes, EINTR and EAGAIN at chosen points. This binary is linked with
// -Wl,--wrap=write, so that each write to the scripted descriptor takes its
// result from the script; every other write is passed through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "named_case.h"

extern "C" ssize_t __real_write(int fd, const void* s,  // NOLINT
                                std::size_t n);

namespace {

int scriptedFd = -1;       // the descriptor whose writes are scripted
std::deque<long> script;   // results to come: bytes taken, or -errno
std::string received;      // the bytes the scripted writes took
std::size_t overruns = 0;  // scripted writes made after the script ended

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* s,  // NOLINT
                                std::size_t n) {
  if (fd != scriptedFd) return __real_write(fd, s, n);
  if (script.empty()) {
    ++overruns;
    errno = EBADF;
    return -1;
  }
  const long step = script.front();
  script.pop_front();
  if (step < 0) {
    errno = static_cast<int>(-step);
    return -1;
  }
  const std::size_t taken = std::min(static_cast<std::size_t>(step), n);
  received.append(static_cast<const char*>(s), taken);
  return static_cast<ssize_t>(taken);
}

namespace {

constexpr long kAll = 1 << 30;  // a write that takes all it is given

// The scripted descriptor: a real, writable pipe, so that a poll() on
// EAGAIN returns at once, with an empty script. By the end of each test
// every scripted result has been used, and no write was made past them.
class ScriptedWrite : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds.data()), 0);
    scriptedFd = fds[1];
    script.clear();
    received.clear();
    overruns = 0;
  }
  void TearDown() override {
    scriptedFd = -1;
    EXPECT_TRUE(script.empty()) << "writes not made: " << script.size();
    EXPECT_EQ(overruns, 0U) << "writes made after the last scripted one";
    ::close(fds[0]);
    ::close(fds[1]);
  }

  // The descriptor whose writes are scripted.
  [[nodiscard]] int fd() const { return fds[1]; }

 private:
  std::array<int, 2> fds{-1, -1};
};

struct ScriptCase : NamedCase {
  std::vector<long> script;  // the results of the writes, in turn
  std::size_t delivered;     // bytes of the text that arrive
  int error;                 // what error() records
};

class ScriptedFlush : public ScriptedWrite,
                      public testing::WithParamInterface<ScriptCase> {};

// Ten bytes flushed through a ConsoleOutput whose descriptor answers as
// scripted.
TEST_P(ScriptedFlush, DeliversOrRecords) {
  const ScriptCase& c = GetParam();
  script.assign(c.script.begin(), c.script.end());
  const std::string text = "0123456789";
  ConsoleOutput out(fd(), 64);
  out.sputn(text.data(), static_cast<std::streamsize>(text.size()));
  out.pubsync();
  EXPECT_EQ(received, text.substr(0, c.delivered));
  EXPECT_EQ(out.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedFlush,
    testing::Values(
        ScriptCase{"AllAtOnce", {kAll}, 10, 0},
        ScriptCase{"LeavesOneByte", {9, kAll}, 10, 0},
        ScriptCase{"OneByteAtATime", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 10, 0},
        ScriptCase{"InterruptedThenPartial", {-EINTR, 4, -EINTR, kAll}, 10, 0},
        ScriptCase{"AgainThenLastByte", {-EAGAIN, 9, -EAGAIN, 1}, 10, 0},
        // A write of nothing would never finish: it counts as failed.
        ScriptCase{"WritesNothing", {3, 0}, 3, EIO},
        ScriptCase{"FailsAfterAPart", {6, -ENOSPC}, 6, ENOSPC}),
    testing::PrintToStringParamName());

// Once a flush has found the reader gone, no write at all follows the
// EPIPE: neither of a piece too large for the buffer, nor of what the buffer
// holds at the next flush, which fails.
TEST_F(ScriptedWrite, WritesNothingMoreAfterTheReaderHasGone) {
  script.assign({-EPIPE});
  ConsoleOutput out(fd(), 64);
  out.sputn("0123456789", 10);
  const std::string large(100, 'x');
  out.sputn(large.data(), static_cast<std::streamsize>(large.size()));
  out.sputc('x');
  EXPECT_EQ(out.pubsync(), -1);
  EXPECT_EQ(received, "");
  EXPECT_EQ(out.error(), EPIPE);
}

using WriteAll = ScriptedWrite;

// The loop that the diagnostic on standard error shares gives the errno.
TEST_F(WriteAll, ReturnsTheFailure) {
  script.assign({2, -EINTR, 7, kAll});
  EXPECT_EQ(writeAll(fd(), "0123456789", 10), 0);
  EXPECT_EQ(received, "0123456789");
  script.assign({0});
  EXPECT_EQ(writeAll(fd(), "x", 1), EIO);
  script.assign({-EPIPE});
  EXPECT_EQ(writeAll(fd(), "x", 1), EPIPE);
  // Nothing to write, as a diagnostic that could not be formatted leaves:
  // done, without a write (the script is used up), which on a pipe would
  // return 0 and so fail.
  EXPECT_EQ(writeAll(fd(), "", 0), 0);
}

}  // namespace
