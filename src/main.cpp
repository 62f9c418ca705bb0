// bstree: grows an unbalanced binary search tree from the integers typed on
// standard input. A number of zero or more is inserted and the whole tree is
// shown twice; a negative number asks whether its magnitude is stored.
// The status is 0 when standard input ended and all output was written, and
// 1 otherwise, with the reason on one line of standard error.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "binary_tree.h"
#include "console.h"
#include "dialogue.h"
#include "version.h"

// True when std::cin has run into the end of its stream and that stream
// ended because a read failed: the last token may have been cut short.
static bool endedByReadError() {
  if (!std::cin.eof()) return false;
  const auto* const console = dynamic_cast<ConsoleInput*>(std::cin.rdbuf());
  return console != nullptr && console->error() != 0;
}

std::optional<int32_t> getIntegerInput() {
  int32_t num = 0;
  // White space is skipped first, so that only a token, never the end of
  // input alone, can draw the retry message. The prompt or the retry
  // message has been written before each read: where that failed, the
  // reader has gone, and no token is waited for that could not be
  // answered.
  while (std::cout && !(std::cin >> std::ws).eof()) {
    const bool isNumber = static_cast<bool>(std::cin >> num);
    // More of the token may have followed what a failed read cut off: it
    // is neither used nor refused.
    if (endedByReadError()) break;
    if (isNumber) return num;
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    OutputWriter out(std::cout);
    out.put("That's not an integer - please try again: ");
    out.flush();
  }
  return std::nullopt;
}

// Inserts `num` and shows the whole tree: the listing, then the drawing.
static void insertAndShow(BinaryTree& bt, int32_t num) {
  bt.insert(num, nullptr);
  bt.printTree(nullptr);
  bt.printTreeGeeks(10, 0, '<', nullptr);
}

// Searches for the magnitude of the negative `num` and reports the result
// on a line of its own.
static void findAndReport(const BinaryTree& bt, int32_t num,
                          OutputWriter& out) {
  // Widened first: the magnitude of the most negative value is not an int32.
  const int64_t key = -static_cast<int64_t>(num);
  const bool didFind = key <= std::numeric_limits<int32_t>::max() &&
                       bt.find_optimal(static_cast<int32_t>(key), nullptr);
  out.put(std::to_string(key));
  out.put(didFind ? " was found!" : " was NOT found :(");
  out.endLine();
}

void runDialogue() {
  OutputWriter out(std::cout);
  out.put("Binary Tree - Find Optimal (Solution)\n");
  out.put("Enter any positive number to insert it (then hit return) ");
  out.endLine();
  out.put("Enter any negative number to find it (then hit return) ");
  out.endLine();
  BinaryTree bt;
  while (out) {
    out.put("\nEnter an integer value: ");
    out.flush();
    const std::optional<int32_t> num = getIntegerInput();
    if (!num) break;
    if (*num >= 0) {
      insertAndShow(bt, *num);
    } else {
      findAndReport(bt, *num, out);
    }
  }
  // End the last prompt's line, so that a terminal's next prompt starts on
  // a line of its own.
  out.endLine();
}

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
// is ignored. Returns the exit status.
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
