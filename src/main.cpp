// bstree: grows an unbalanced binary search tree from the integers typed on
// standard input. A number of zero or more is inserted and the whole tree is
// shown twice; a negative number asks whether its magnitude is stored.
// This unit holds the options, the exit status and the report of a failure.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>

#include "console.h"
#include "dialogue.h"
#include "output_writer.h"
#include "version.h"

// Writes "bstree: " and `what`, then ": " and the text of `err` unless it
// is 0, as one line on standard error. Allocates nothing, so that it also
// serves when memory has run out.
static void report(const char* what, int err) {
  std::array<char, 256> line{};
  const int length =
      err != 0 ? std::snprintf(line.data(), line.size(), "bstree: %s: %s\n",
                               what, std::strerror(err))
               : std::snprintf(line.data(), line.size(), "bstree: %s\n", what);
  // A line too long for the array is cut; an encoding error gives nothing.
  const std::size_t n =
      length < 0 ? 0
                 : std::min(static_cast<std::size_t>(length), line.size() - 1);
  // Waits, as standard output does, where standard error is slow; a
  // failure here has nowhere left to be told.
  static_cast<void>(writeAll(STDERR_FILENO, line.data(), n));
}

// Answers --help or --version, or runs the dialogue; every other argument
// is ignored. Returns the exit status: 0 when standard input ended and all
// output was written; 1 when input could not be read, output could not be
// written or memory ran out, with the reason on one line of standard error.
int main(int argc, char** argv) {
  try {
    ConsoleInput in;
    ConsoleOutput out;
    const ConsoleStreams streams(in, out);
    const std::string_view option = argc > 1 ? argv[1] : "";
    if (option == "--help" || option == "--version") {
      OutputWriter answer(std::cout);
      answer.put(option == "--help" ? kUsage : "bstree " BSTREE_VERSION "\n");
      answer.flush();
    } else {
      runDialogue();
    }
    if (out.error() != 0) {
      report("cannot write standard output", out.error());
      return 1;
    }
    if (in.error() != 0) {
      report("cannot read standard input", in.error());
      return 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    report("out of memory", 0);
    return 1;
  }
}
