// The console's stream buffers and their write loop, on read(), write(),
// poll() and nanosleep(); see console.h for their contract.
#include "console.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

// The longest sleep of a wait that poll() cannot do.
static constexpr int kMaxSleepMs = 100;

// Waits until `fd` is ready for `events`, for the caller to try again;
// where poll() fails, sleeps `sleepMs` instead and doubles it.
static void waitFor(int fd, short events, int& sleepMs) {
  pollfd ready{fd, events, 0};
  if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) return;
  const timespec pause{0, sleepMs * 1000000L};
  ::nanosleep(&pause, nullptr);
  sleepMs = std::min(sleepMs * 2, kMaxSleepMs);
}

// Goes on from a write of the `n` bytes at `s` to `fd` that returned
// `result`, until all are written; returns 0, or the errno of the failure.
static int finishWrite(int fd, const char* s, std::size_t n, ssize_t result) {
  int sleepMs = 1;
  for (;;) {
    if (result > 0) {
      s += result;
      n -= static_cast<std::size_t>(result);
      if (n == 0) return 0;
    } else if (result < 0 && errno == EAGAIN) {
      waitFor(fd, POLLOUT, sleepMs);
    } else if (result == 0 || errno != EINTR) {
      // A write of no bytes at all would never finish: count it a failure.
      return result < 0 ? errno : EIO;
    }
    result = ::write(fd, s, n);
  }
}

int writeAll(int fd, const char* s, std::size_t n) {
  return n == 0 ? 0 : finishWrite(fd, s, n, ::write(fd, s, n));
}

ConsoleOutput::ConsoleOutput(int descriptor, std::size_t size)
    : fd(descriptor),
      // Left uninitialised: pages are touched only as output reaches them.
      store(std::unique_ptr<char[]>(  // NOLINT(*-c-arrays)
          new char[size = std::max<std::size_t>(size, 64)])),
      blankEnd(store.get()),
      blankLeadEnd(store.get()) {
  setp(store.get(), store.get() + size);
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  writeOut();
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  return sputc(traits_type::to_char_type(c));
}

std::streamsize ConsoleOutput::xsputn(const char* s, std::streamsize n) {
  if (n > epptr() - pptr()) {
    putInParts(s, static_cast<std::size_t>(n));
  } else {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
  }
  return n;
}

int ConsoleOutput::sync() { return writeOut() ? 0 : -1; }

void ConsoleOutput::putMoreBlanks(std::size_t n) {
  while (n > 0 && !readerHasGone) {
    if (pptr() == epptr()) writeOut();
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    char* const end = pptr() + (n < room ? n : room);
    char* const unblanked = blankEnd > pptr() ? blankEnd : pptr();
    if (end > unblanked) {
      std::memset(unblanked, ' ', static_cast<std::size_t>(end - unblanked));
      blankEnd = end;
    }
    if (pptr() == blankLeadEnd) blankLeadEnd = end;
    n -= static_cast<std::size_t>(end - pptr());
    pbump(static_cast<int>(end - pptr()));
  }
}

void ConsoleOutput::putInParts(const char* s, std::size_t n) {
  // Once the reader has gone, nobody can read the rest: not worth a copy.
  while (!readerHasGone) {
    const auto k = std::min(n, static_cast<std::size_t>(epptr() - pptr()));
    std::memcpy(pptr(), s, k);
    pbump(static_cast<int>(k));
    if (k == n) return;
    s += k;
    n -= k;
    writeOut();
  }
}

void ConsoleOutput::finishWriteOut(std::size_t n, ssize_t result) {
  noteError(finishWrite(fd, pbase(), n, result));
}

void ConsoleOutput::blankAgain() {
  // What was put as leading blanks is blank still.
  char* const written = pptr();
  if (written > blankLeadEnd) {
    std::memset(blankLeadEnd, ' ',
                static_cast<std::size_t>(written - blankLeadEnd));
  }
  if (written > blankEnd) blankEnd = written;
  blankLeadEnd = pbase();
  setp(pbase(), epptr());
}

void ConsoleOutput::noteError(int err) {
  if (err == 0) return;
  if (firstError == 0) firstError = err;
  if (err == EPIPE) readerHasGone = true;
}

ConsoleInput::ConsoleInput(int descriptor, std::size_t size)
    : fd(descriptor),
      capacity(size),
      store(std::unique_ptr<char[]>(new char[size])) {  // NOLINT(*-c-arrays)
  setg(store.get(), store.get(), store.get());
}

ConsoleInput::int_type ConsoleInput::underflow() {
  int sleepMs = 1;
  while (!atEnd) {
    const ssize_t got = ::read(fd, store.get(), capacity);
    if (got > 0) {
      setg(store.get(), store.get(), store.get() + got);
      return traits_type::to_int_type(*gptr());
    }
    if (got == 0) {
      atEnd = true;  // the end of input
    } else if (errno == EAGAIN) {
      waitFor(fd, POLLIN, sleepMs);
    } else if (errno != EINTR) {
      readError = errno;
      atEnd = true;
    }
  }
  return traits_type::eof();
}

ConsoleStreams::ConsoleStreams(std::streambuf& in, std::streambuf& out)
    : savedIn(std::cin.rdbuf(&in)), savedOut(std::cout.rdbuf(&out)) {}

ConsoleStreams::~ConsoleStreams() {
  std::cin.rdbuf(savedIn);
  std::cout.rdbuf(savedOut);
}
