#include "console.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

// Waits until `fd` is ready for `events`. A failed or interrupted wait is
// harmless: the caller tries its read or write again and learns the state.
static void waitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  ::poll(&ready, 1, -1);
}

ConsoleOutput::ConsoleOutput(int fd, std::size_t capacity)
    : fd(fd),
      // Left uninitialised: pages are touched only as output reaches them.
      store(std::unique_ptr<char[]>(  // NOLINT(*-c-arrays)
          new char[capacity = std::max<std::size_t>(capacity, 64)])),
      blankEnd(store.get()),
      dataFrom(store.get()) {
  setp(store.get(), store.get() + capacity);
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
  drain();
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  return sputc(traits_type::to_char_type(c));
}

std::streamsize ConsoleOutput::xsputn(const char* s, std::streamsize n) {
  if (gone) return n;  // nobody can read it: not even worth a copy
  if (n > epptr() - pptr()) drain();
  if (n > epptr() - pptr()) {
    finishWrite(s, static_cast<std::size_t>(n), ::write(fd, s, n));
  } else {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
  }
  return n;
}

int ConsoleOutput::sync() {
  drain();
  return gone ? -1 : 0;
}

void ConsoleOutput::putMoreBlanks(std::size_t n) {
  while (n > 0 && !gone) {
    if (pptr() == epptr()) drain();
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    char* const end = pptr() + (n < room ? n : room);
    char* const unknown = blankEnd > pptr() ? blankEnd : pptr();
    if (end > unknown) {
      std::memset(unknown, ' ', static_cast<std::size_t>(end - unknown));
      blankEnd = end;
    }
    if (pptr() == dataFrom) dataFrom = end;
    n -= static_cast<std::size_t>(end - pptr());
    pbump(static_cast<int>(end - pptr()));
  }
}

void ConsoleOutput::finishWrite(const char* s, std::size_t n, ssize_t result) {
  for (;;) {
    if (result > 0) {
      s += result;
      n -= static_cast<std::size_t>(result);
      if (n == 0) return;
    } else if (result < 0 && errno == EAGAIN) {
      waitFor(fd, POLLOUT);
    } else if (result == 0 || errno != EINTR) {
      // A write of no bytes at all would never finish: count it a failure.
      fail(result < 0 ? errno : EIO);
      return;
    }
    result = ::write(fd, s, n);
  }
}

void ConsoleOutput::drain() {
  char* const written = pptr();
  if (written == pbase()) return;
  if (!gone) {
    // Mostly one write takes it all.
    const auto n = static_cast<std::size_t>(written - pbase());
    const ssize_t result = ::write(fd, pbase(), n);
    if (result != static_cast<ssize_t>(n)) finishWrite(pbase(), n, result);
  }
  // Blank again what was written, but for the leading blanks.
  if (written > dataFrom) {
    std::memset(dataFrom, ' ', static_cast<std::size_t>(written - dataFrom));
  }
  if (written > blankEnd) blankEnd = written;
  dataFrom = pbase();
  setp(pbase(), epptr());
}

void ConsoleOutput::fail(int err) {
  if (firstError == 0) firstError = err;
  if (err == EPIPE) gone = true;
}

ConsoleInput::ConsoleInput(int fd, std::size_t capacity)
    : fd(fd),
      capacity(capacity),
      store(
          std::unique_ptr<char[]>(new char[capacity])) {  // NOLINT(*-c-arrays)
  setg(store.get(), store.get(), store.get());
}

ConsoleInput::int_type ConsoleInput::underflow() {
  while (readError == 0) {
    const ssize_t got = ::read(fd, store.get(), capacity);
    if (got > 0) {
      setg(store.get(), store.get(), store.get() + got);
      return traits_type::to_int_type(*gptr());
    }
    if (got == 0) break;  // the end of input
    if (errno == EAGAIN) {
      waitFor(fd, POLLIN);
    } else if (errno != EINTR) {
      readError = errno;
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
