// The dialogue: the greeting, the prompt loop, and the reading of one
// integer at a time with its retry.
#include "dialogue.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "binary_tree.h"
#include "console.h"
#include "output_writer.h"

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
