// What is written to std::cout, for the tests and the benchmarks: stream
// buffers that stand behind it while in scope and drop what is written
// (CoutSink), keep it with '|' at each flush so that tests see where the
// output is flushed (OutputCapture), or count it (OutputCounter); and what
// it gives through a ConsoleOutput on a pipe (throughConsole).
#ifndef BSTREE_TESTS_OUTPUT_CAPTURE_H_
#define BSTREE_TESTS_OUTPUT_CAPTURE_H_

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "console.h"

// A stream buffer that stands behind std::cout while it is in scope and
// drops everything. It holds no buffer, so that every write reaches xsputn,
// which those derived from it override.
class CoutSink : public std::streambuf {
 public:
  CoutSink() : saved(std::cout.rdbuf(this)) {}
  ~CoutSink() override { std::cout.rdbuf(saved); }
  CoutSink(const CoutSink&) = delete;
  CoutSink& operator=(const CoutSink&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* /*s*/, std::streamsize n) override {
    return n;
  }

 private:
  std::streambuf* saved;  // the buffer std::cout had before
};

class OutputCapture : public CoutSink {
 public:
  // Everything written so far, with '|' at each flush.
  [[nodiscard]] const std::string& text() const { return written; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    written.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    written += '|';
    return 0;
  }

 private:
  std::string written;  // the captured output
};

// Counts the bytes and lines written to std::cout while it is in scope and
// keeps none of them, for output too large to hold.
class OutputCounter : public CoutSink {
 public:
  long long bytes = 0;    // bytes written
  long long lines = 0;    // newlines written
  long long flushes = 0;  // flushes of std::cout

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes += n;
    const char* end = s + n;
    while ((s = static_cast<const char*>(std::memchr(
                s, '\n', static_cast<std::size_t>(end - s)))) != nullptr) {
      ++lines;
      ++s;
    }
    return n;
  }
  int sync() override {
    ++flushes;
    return 0;
  }
};

// What `render()` writes to std::cout through a ConsoleOutput of `capacity`
// bytes on a pipe, flushed and read back once it is done; the output must
// fit in the pipe.
template <typename Render>
std::string throughConsole(std::size_t capacity, Render render) {
  std::array<int, 2> fds{};
  if (::pipe(fds.data()) != 0) return "no pipe";
  {
    ConsoleOutput out(fds[1], capacity);
    std::streambuf* const saved = std::cout.rdbuf(&out);
    render();
    std::cout.flush();
    std::cout.rdbuf(saved);
  }
  ::close(fds[1]);
  std::string got;
  std::array<char, 4096> chunk{};
  for (ssize_t n; (n = ::read(fds[0], chunk.data(), chunk.size())) > 0;) {
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return got;
}

#endif  // BSTREE_TESTS_OUTPUT_CAPTURE_H_
