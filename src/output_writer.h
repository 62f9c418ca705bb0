// OutputWriter: how the dialogue and the renderings write to a stream.
#ifndef BSTREE_OUTPUT_WRITER_H_
#define BSTREE_OUTPUT_WRITER_H_

#include <cstdint>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "console.h"

// Writes to an output stream as `<<`, flush() and std::endl do on a stream
// with no tie and no unitbuf: nothing at all once the stream has failed,
// and badbit where its buffer takes less than all of a put or a flush
// fails. Where the stream's buffer is a ConsoleOutput, blanks go to it
// without copying. The stream must keep its buffer while in use.
class OutputWriter {
 public:
  explicit OutputWriter(std::ostream& stream)
      : out(stream), console(dynamic_cast<ConsoleOutput*>(stream.rdbuf())) {}

  // False once the stream has failed: nothing written later arrives.
  explicit operator bool() const { return !out.fail(); }

  // Puts `text`.
  void put(std::string_view text) {
    const auto n = static_cast<std::streamsize>(text.size());
    if (out && out.rdbuf()->sputn(text.data(), n) != n) fail();
  }

  // Puts `n` blanks; none where `n` is 0 or less.
  void putBlanks(int64_t n) {
    if (!out || n <= 0) return;
    if (console != nullptr) {
      console->putBlanks(static_cast<std::size_t>(n));
    } else {
      copyBlanks(n);
    }
  }

  // Writes out what the stream holds.
  void flush() {
    if (out && out.rdbuf()->pubsync() == -1) fail();
  }

  // An end-of-line: a newline, then a flush.
  void endLine() {
    if (!out) return;
    if (out.rdbuf()->sputc('\n') == std::streambuf::traits_type::eof()) {
      fail();
    }
    flush();
  }

 private:
  void fail() { out.setstate(std::ios_base::badbit); }
  // putBlanks() into a buffer that is no ConsoleOutput.
  void copyBlanks(int64_t n);

  std::ostream& out;       // the stream written to
  ConsoleOutput* console;  // its buffer, where that is a ConsoleOutput
};

#endif  // BSTREE_OUTPUT_WRITER_H_
