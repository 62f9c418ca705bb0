// The console's stream buffers on real descriptors: pipes, blocking and
// not, slow readers and writers, signals that interrupt a call, a full
// device, a closed descriptor and a reader that has gone. This binary is
// linked with -Wl,--wrap=read,--wrap=write,--wrap=poll, so that the calls
// that a signal interrupted are counted; each is passed through.
#include "console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "named_case.h"
#include "output_writer.h"

extern "C" {
ssize_t __real_read(int fd, void* s, std::size_t n);         // NOLINT
ssize_t __real_write(int fd, const void* s, std::size_t n);  // NOLINT
int __real_poll(pollfd* fds, nfds_t n, int timeout);         // NOLINT
}

namespace {

// Reads, writes and polls that have failed with EINTR.
std::atomic<long> interruptedCalls{0};

// Counts the call that returned `result` if a signal interrupted it.
template <typename Result>
Result counted(Result result) {
  if (result < 0 && errno == EINTR) ++interruptedCalls;
  return result;
}

}  // namespace

extern "C" {
ssize_t __wrap_read(int fd, void* s, std::size_t n) {  // NOLINT
  return counted(__real_read(fd, s, n));
}
ssize_t __wrap_write(int fd, const void* s, std::size_t n) {  // NOLINT
  return counted(__real_write(fd, s, n));
}
int __wrap_poll(pollfd* fds, nfds_t n, int timeout) {  // NOLINT
  return counted(__real_poll(fds, n, timeout));
}
}

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// The tests write to pipes whose readers may have gone: such a write must
// fail with EPIPE rather than end the test program.
const auto kIgnoreBrokenPipes = std::signal(SIGPIPE, SIG_IGN);

// Bytes that differ from their neighbours, so that a lost, repeated or
// reordered piece shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return s;
}

// A pipe made as small as the kernel allows, so that writers fill it soon.
struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe(fds.data()), 0);
    read = fds[0];
    write = fds[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

void setNonBlocking(int fd) {
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

// Reads `fd` to its end, `chunk` bytes at a time with a pause after each,
// waiting when a non-blocking descriptor is empty.
std::string readToEnd(int fd, std::size_t chunk, microseconds pause) {
  std::string got;
  std::string buffer(chunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), chunk);
    if (n == 0) return got;
    if (n > 0) {
      got.append(buffer, 0, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    } else if (errno == EAGAIN) {
      std::this_thread::sleep_for(microseconds(100));
    } else if (errno != EINTR) {
      ADD_FAILURE() << "read: " << std::strerror(errno);
      return got;
    }
  }
}

// Writes `text` through `out` in pieces of varied sizes, single characters
// among them, with a flush now and then.
void writeInPieces(ConsoleOutput& out, const std::string& text) {
  std::size_t at = 0;
  for (std::size_t piece = 1; at < text.size(); piece = piece * 5 % 3001) {
    const std::size_t n = std::min(piece, text.size() - at);
    if (n == 1) {
      out.sputc(text[at]);
    } else {
      out.sputn(text.data() + at, static_cast<std::streamsize>(n));
    }
    at += n;
    if (piece % 7 == 0) out.pubsync();
  }
  out.pubsync();
}

// Sends SIGUSR1, whose handler is installed without SA_RESTART, to a
// thread again and again while in scope, so that its blocking calls are
// interrupted with EINTR or cut short.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) : before(interruptedCalls) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &saved);
    sender = std::thread([this, target] {
      while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(microseconds(50));
      }
    });
  }
  ~Interrupter() {
    done = true;
    sender.join();
    sigaction(SIGUSR1, &saved, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

  // The calls that failed with EINTR since the signals began.
  [[nodiscard]] long interruptions() const { return interruptedCalls - before; }

  // Returns once a call has failed with EINTR, or after 10 s: the other
  // end of a pipe holds off until then, so that the target, stuck on it,
  // is interrupted however the threads are scheduled.
  void awaitInterruption() const {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (interruptions() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(microseconds(100));
    }
  }

 private:
  long before;  // interruptedCalls when the signals began
  std::atomic<bool> done{false};
  struct sigaction saved {};
  std::thread sender;
};

struct SlowReaderCase : NamedCase {
  bool nonBlocking;      // the writer's descriptor has O_NONBLOCK
  std::size_t capacity;  // of the ConsoleOutput
  std::size_t chunk;     // bytes the reader takes at a time
  microseconds pause;    // after each read
  bool interrupted;      // signals keep interrupting the writing thread
};

class OutputToSlowReader : public testing::TestWithParam<SlowReaderCase> {};

TEST_P(OutputToSlowReader, DeliversEveryByteInOrder) {
  const SlowReaderCase& c = GetParam();
  const std::string text = pattern(300000);
  Pipe pipe;
  if (c.nonBlocking) setNonBlocking(pipe.write);
  std::optional<Interrupter> interrupter;
  if (c.interrupted) interrupter.emplace(pthread_self());
  std::string got;
  std::thread reader([&] {
    if (interrupter) interrupter->awaitInterruption();
    got = readToEnd(pipe.read, c.chunk, c.pause);
  });
  {
    ConsoleOutput out(pipe.write, c.capacity);
    writeInPieces(out, text);
    EXPECT_EQ(out.error(), 0);
  }
  if (interrupter) {
    EXPECT_GT(interrupter->interruptions(), 0);
    interrupter.reset();
  }
  pipe.closeWrite();
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, OutputToSlowReader,
    testing::Values(
        // Each drain meets a full pipe: partial writes, then EAGAIN.
        SlowReaderCase{"NonBlockingPipe", true, 1 << 20, 4096,
                       microseconds(200), false},
        // Partial writes of a few bytes each.
        SlowReaderCase{"FewBytesAtATime", true, 1 << 20, 7, microseconds(0),
                       false},
        // Pieces far larger than the buffer go out through it in parts.
        SlowReaderCase{"SmallBuffer", true, 64, 1000, microseconds(0), false},
        // A blocking write fails with EINTR, or ends short, only where a
        // signal cuts it off; only one of more than the 4096 bytes that a
        // pipe takes at once can end short.
        SlowReaderCase{"BlockingPipeInterrupted", false, 8192, 3000,
                       microseconds(20), true},
        // The waits in poll() are cut off.
        SlowReaderCase{"NonBlockingAndInterrupted", true, 4096, 512,
                       microseconds(20), true}),
    testing::PrintToStringParamName());

TEST(ConsoleOutput, HoldsOutputUntilFlushedOrFull) {
  Pipe pipe;
  setNonBlocking(pipe.read);
  ConsoleOutput out(pipe.write, 64);
  out.sputn("0123456789", 10);
  for (int i = 0; i < 10; ++i) out.sputc('x');
  // A piece that just fills the buffer is held too.
  const std::string rest(44, 'x');
  out.sputn(rest.data(), static_cast<std::streamsize>(rest.size()));
  std::array<char, 128> got{};
  EXPECT_EQ(::read(pipe.read, got.data(), got.size()), -1)
      << "written before a flush";
  out.sputc('y');  // one more than the capacity: the full buffer goes out
  EXPECT_EQ(::read(pipe.read, got.data(), got.size()), 64);
  EXPECT_EQ(std::string(got.data(), 10), "0123456789");
  EXPECT_EQ(::read(pipe.read, got.data(), got.size()), -1);
  EXPECT_EQ(out.pubsync(), 0);
  EXPECT_EQ(::read(pipe.read, got.data(), got.size()), 1);
  EXPECT_EQ(got[0], 'y');
}

// Blanks put without copying, among other writes and across drains, come
// out as blanks: nothing written earlier at their place shows through.
TEST(ConsoleOutput, PutsBlanksAmongOtherWrites) {
  Pipe pipe;
  std::string got;
  std::thread reader(
      [&] { got = readToEnd(pipe.read, 4096, microseconds(0)); });
  std::string want;
  {
    ConsoleOutput out(pipe.write, 64);
    auto text = [&](const std::string& t) {
      out.sputn(t.data(), static_cast<std::streamsize>(t.size()));
      want += t;
    };
    auto blanks = [&](std::size_t n) {
      out.putBlanks(n);
      want.append(n, ' ');
    };
    for (std::size_t round = 0; round < 60; ++round) {
      blanks(round * 3);  // from nothing to more than the buffer holds
      text(std::to_string(round) + ":\n");
      blanks(round % 7);
      text("yz");
      if (round % 3 == 0) out.pubsync();
      text("<line>\n");
      if (round % 2 == 1) out.pubsync();
    }
    out.pubsync();
  }
  pipe.closeWrite();
  reader.join();
  EXPECT_EQ(got, want);
}

struct PieceCase : NamedCase {
  void (*put)(ConsoleOutput& out, const std::string& piece);
  char (*shown)(char c);  // how a byte of the piece comes out
};

class PieceAtTheEnd : public testing::TestWithParam<PieceCase> {};

// Pieces of one byte less than the room left in the buffer, just the room,
// and one byte more, on a fresh buffer and on one drained before, where
// blanks lie ahead: the bytes come out in order, and none is put past the
// buffer's end (which the sanitizers see).
TEST_P(PieceAtTheEnd, StaysWithinTheBuffer) {
  constexpr std::size_t kCapacity = 64;
  const std::string head = "0123456789";
  const std::size_t room = kCapacity - head.size();
  for (const std::size_t size : {room - 1, room, room + 1}) {
    SCOPED_TRACE(size);
    Pipe pipe;
    std::string want;
    {
      ConsoleOutput out(pipe.write, kCapacity);
      for (int round = 0; round < 2; ++round) {
        const std::string piece = pattern(size);
        out.sputn(head.data(), static_cast<std::streamsize>(head.size()));
        GetParam().put(out, piece);
        out.sputc('z');
        out.pubsync();
        std::string shown = piece;
        std::transform(shown.begin(), shown.end(), shown.begin(),
                       GetParam().shown);
        want += head + shown + 'z';
      }
    }
    pipe.closeWrite();
    EXPECT_EQ(readToEnd(pipe.read, 4096, microseconds(0)), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, PieceAtTheEnd,
    testing::Values(PieceCase{"Copied",
                              [](ConsoleOutput& out, const std::string& piece) {
                                out.sputn(
                                    piece.data(),
                                    static_cast<std::streamsize>(piece.size()));
                              },
                              [](char c) { return c; }},
                    PieceCase{"Blanks",
                              [](ConsoleOutput& out, const std::string& piece) {
                                out.putBlanks(piece.size());
                              },
                              [](char /*c*/) { return ' '; }}),
    testing::PrintToStringParamName());

struct FailureCase : NamedCase {
  int (*open)(Pipe&);  // the descriptor to write to
  int error;           // the errno to record
};

class FailedWrite : public testing::TestWithParam<FailureCase> {};

// Writes are dropped and recorded, whether they were held in the buffer
// until the flush or were too large for it; only a reader that has gone
// makes the flush, and so the stream, fail.
TEST_P(FailedWrite, IsRecordedWithItsErrno) {
  const FailureCase& c = GetParam();
  for (const std::size_t size : {std::size_t{4}, std::size_t{1000}}) {
    SCOPED_TRACE(size);
    Pipe pipe;
    const int fd = c.open(pipe);
    {
      ConsoleOutput out(fd, 64);
      std::ostream stream(&out);
      stream << pattern(size) << std::flush;
      EXPECT_EQ(out.error(), c.error);
      EXPECT_EQ(stream.bad(), c.error == EPIPE);
    }
    if (c.error == ENOSPC) ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, FailedWrite,
    testing::Values(FailureCase{"Closed",
                                [](Pipe&) {
                                  const int fd = ::open("/dev/null", O_WRONLY);
                                  ::close(fd);
                                  return fd;
                                },
                                EBADF},
                    FailureCase{
                        "FullDevice",
                        [](Pipe&) { return ::open("/dev/full", O_WRONLY); },
                        ENOSPC},
                    FailureCase{"ReaderGone",
                                [](Pipe& pipe) {
                                  pipe.closeRead();
                                  return pipe.write;
                                },
                                EPIPE}),
    testing::PrintToStringParamName());

TEST(ConsoleOutput, KeepsTheFirstError) {
  const int fd = ::open("/dev/null", O_WRONLY);
  ::close(fd);
  ConsoleOutput out(fd, 64);
  out.sputn("lost", 4);
  out.pubsync();
  // The same descriptor number, now a full device: a second, other error.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_EQ(full, fd);
  out.sputn("lost", 4);
  out.pubsync();
  EXPECT_EQ(out.error(), EBADF);
  ::close(full);
}

// Everything `in` yields through an input stream.
std::string readStream(ConsoleInput& in) {
  std::istream stream(&in);
  return {std::istreambuf_iterator<char>(stream),
          std::istreambuf_iterator<char>()};
}

// Writes `text` to `fd` in small pieces with a pause before each, then
// closes it; where `interrupter` is given, only once it has interrupted
// the reader.
std::thread slowWriter(int fd, const std::string& text,
                       const Interrupter* interrupter) {
  return std::thread([fd, &text, interrupter] {
    if (interrupter != nullptr) interrupter->awaitInterruption();
    for (std::size_t at = 0; at < text.size();) {
      std::this_thread::sleep_for(microseconds(200));
      const ssize_t n = ::write(fd, text.data() + at,
                                std::min<std::size_t>(1500, text.size() - at));
      if (n < 0 && errno == EPIPE) break;  // the reader stopped early
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
}

struct SlowWriterCase : NamedCase {
  bool nonBlocking;  // the reader's descriptor has O_NONBLOCK
  bool interrupted;  // signals keep interrupting the reading thread
};

class InputFromSlowWriter : public testing::TestWithParam<SlowWriterCase> {};

TEST_P(InputFromSlowWriter, DeliversEveryByteInOrder) {
  const SlowWriterCase& c = GetParam();
  const std::string text = pattern(200000);
  Pipe pipe;
  if (c.nonBlocking) setNonBlocking(pipe.read);
  std::optional<Interrupter> interrupter;
  if (c.interrupted) interrupter.emplace(pthread_self());
  std::thread writer =
      slowWriter(pipe.write, text, interrupter ? &*interrupter : nullptr);
  pipe.write = -1;  // the writer closes it
  ConsoleInput in(pipe.read, 1000);
  const std::string got = readStream(in);
  if (interrupter) {
    EXPECT_GT(interrupter->interruptions(), 0);
    interrupter.reset();
  }
  pipe.closeRead();
  writer.join();
  EXPECT_EQ(in.error(), 0);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, InputFromSlowWriter,
    testing::Values(SlowWriterCase{"NonBlockingPipe", true, false},
                    SlowWriterCase{"Interrupted", false, true},
                    SlowWriterCase{"NonBlockingAndInterrupted", true, true}),
    testing::PrintToStringParamName());

TEST(ConsoleInput, EndsAtAReadErrorAndKeepsItsErrno) {
  const int directory = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ConsoleInput fromDirectory(directory);
  EXPECT_EQ(readStream(fromDirectory), "");
  EXPECT_EQ(fromDirectory.error(), EISDIR);
  ::close(directory);

  Pipe pipe;
  const int closed = pipe.read;
  pipe.closeRead();
  ConsoleInput fromClosed(closed);
  EXPECT_EQ(readStream(fromClosed), "");
  EXPECT_EQ(fromClosed.error(), EBADF);
}

// A terminal's pseudo-terminal, typed at through its master side: its reads
// give what was typed, and 0 for a Ctrl-D on an empty line, after which
// they go on with whatever is typed next. Nothing is echoed back.
struct Terminal {
  int master = -1;
  int slave = -1;

  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    termios modes{};
    EXPECT_EQ(::tcgetattr(slave, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    EXPECT_EQ(::tcsetattr(slave, TCSANOW, &modes), 0);
  }
  ~Terminal() {
    ::close(slave);
    ::close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(std::string_view keys) const {
    EXPECT_EQ(::write(master, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
};

// Once a read has returned 0, the stream reads nothing more, even after its
// state is cleared and though the terminal would give more.
TEST(ConsoleInput, TakesTheEndOfInputAsFinal) {
  const Terminal terminal;
  // 12 handed over by one Ctrl-D, the end of input by a second one, then
  // a line typed after the end, and a last end so that no read can block.
  terminal.type("12\x04\x04later\n\x04");
  ConsoleInput in(terminal.slave);
  std::istream stream(&in);
  int num = 0;
  EXPECT_TRUE(stream >> num);
  EXPECT_EQ(num, 12);
  EXPECT_TRUE(stream.eof());
  stream.clear();
  stream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  EXPECT_TRUE(stream.eof());
  stream.clear();
  EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
  EXPECT_EQ(in.error(), 0);
  // The line typed after the end is still there, unread.
  std::array<char, 64> left{};
  EXPECT_EQ(::read(terminal.slave, left.data(), left.size()), 6);
  EXPECT_EQ(std::string_view(left.data(), 6), "later\n");
}

// While in scope the console's buffers stand behind std::cin and std::cout;
// afterwards each stream has its own buffer back.
TEST(ConsoleStreams, GivesTheStreamsTheirBuffersBack) {
  std::streambuf* const cinBefore = std::cin.rdbuf();
  std::streambuf* const coutBefore = std::cout.rdbuf();
  Pipe pipe;
  ConsoleInput in(pipe.read);
  ConsoleOutput out(pipe.write);
  {
    const ConsoleStreams streams(in, out);
    EXPECT_EQ(std::cin.rdbuf(), &in);
    EXPECT_EQ(std::cout.rdbuf(), &out);
  }
  EXPECT_EQ(std::cin.rdbuf(), cinBefore);
  EXPECT_EQ(std::cout.rdbuf(), coutBefore);
}

// A stream buffer that takes at most `room` bytes in all, whose flushes
// fail where `syncFails`, and that counts them.
class ShortBuffer : public std::streambuf {
 public:
  ShortBuffer(std::size_t room, bool syncFails)
      : left(room), failing(syncFails) {}
  std::string taken;  // what it took
  int syncs = 0;      // flushes asked for

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto k = std::min(static_cast<std::size_t>(n), left);
    taken.append(s, k);
    left -= k;
    return static_cast<std::streamsize>(k);
  }
  int sync() override {
    ++syncs;
    return failing ? -1 : 0;
  }

 private:
  std::size_t left;  // bytes it still takes
  bool failing;      // every flush fails
};

struct WriterCase : NamedCase {
  std::size_t room;  // what the buffer takes
  bool syncFails;    // its flushes fail
  int failsAt;       // the step that fails the stream, or 4 for none
  std::string want;  // what the buffer took
  int syncs;         // the flushes that reached it
};

class WriterPolicy : public testing::TestWithParam<WriterCase> {};

// OutputWriter fails its stream as `<<` and std::endl would, at the step
// that goes wrong: where the buffer takes less than all of a put, of the
// blanks or of an end-of-line's newline, or where the flush fails. From
// then on it puts and flushes nothing.
TEST_P(WriterPolicy, FailsTheStreamAndThenWritesNothing) {
  const WriterCase& c = GetParam();
  ShortBuffer buffer(c.room, c.syncFails);
  std::ostream stream(&buffer);
  OutputWriter out(stream);
  const std::array<std::function<void()>, 4> steps = {
      [&] { out.put("abc"); }, [&] { out.putBlanks(2); },
      [&] { out.endLine(); }, [&] { out.flush(); }};
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    steps[static_cast<std::size_t>(step)]();
    EXPECT_EQ(stream.bad(), step >= c.failsAt);
    EXPECT_EQ(static_cast<bool>(out), step < c.failsAt);
  }
  const bool failed = c.failsAt < 4;
  out.put("xyz");
  out.putBlanks(3);
  out.endLine();
  EXPECT_EQ(buffer.taken, failed ? c.want : c.want + "xyz   \n");
  EXPECT_EQ(buffer.syncs, c.syncs);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, WriterPolicy,
    testing::Values(WriterCase{"TakesAll", 100, false, 4, "abc  \n", 3},
                    WriterCase{"ShortPut", 2, false, 0, "ab", 0},
                    WriterCase{"ShortBlanks", 4, false, 1, "abc ", 0},
                    WriterCase{"NoRoomForTheNewline", 5, false, 2, "abc  ", 0},
                    WriterCase{"FailedFlush", 100, true, 2, "abc  \n", 1}),
    testing::PrintToStringParamName());

// Blanks put into a buffer that is no ConsoleOutput are copied, in pieces,
// each count exact; none for a count of 0 or less.
TEST(OutputWriter, CopiesBlanksOfAnyCount) {
  for (const int64_t n : {-5, 0, 1, 63, 64, 65, 200}) {
    SCOPED_TRACE(n);
    ShortBuffer buffer(1000, false);
    std::ostream stream(&buffer);
    OutputWriter(stream).putBlanks(n);
    EXPECT_EQ(
        buffer.taken,
        std::string(static_cast<std::size_t>(std::max<int64_t>(n, 0)), ' '));
  }
}

}  // namespace
