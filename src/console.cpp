#include "console.h"

#include <poll.h>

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
      store(std::make_unique_for_overwrite<char[]>(  // NOLINT(*-c-arrays)
          capacity)) {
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
    writeAll(s, static_cast<std::size_t>(n));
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

void ConsoleOutput::drain() {
  writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(pbase(), epptr());
}

void ConsoleOutput::writeAll(const char* s, std::size_t n) {
  while (n > 0 && !gone) {
    const ssize_t written = ::write(fd, s, n);
    if (written > 0) {
      s += written;
      n -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      waitFor(fd, POLLOUT);
    } else {
      // A write of no bytes at all would never finish: count it a failure.
      fail(written < 0 ? errno : EIO);
      return;
    }
  }
}

void ConsoleOutput::fail(int err) {
  if (firstError == 0) firstError = err;
  if (err == EPIPE) gone = true;
}

ConsoleInput::ConsoleInput(int fd, std::size_t capacity)
    : fd(fd),
      capacity(capacity),
      store(std::make_unique_for_overwrite<char[]>(  // NOLINT(*-c-arrays)
          capacity)) {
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
