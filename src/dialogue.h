// The console dialogue: greeting, prompt loop and reading with retry, on
// std::cin and std::cout as they are set up when it runs. Everything it
// writes goes to std::cout through an OutputWriter. Also the text that
// --help answers with.
//
// The dialogue stops once std::cout has failed. Behind a ConsoleOutput that
// happens only when the reader has gone (EPIPE): any other write error is
// noted by the buffer, and the dialogue goes on.
#ifndef BSTREE_DIALOGUE_H_
#define BSTREE_DIALOGUE_H_

#include <cstdint>
#include <optional>

// Reads one integer, asking again after anything that is not one. Returns
// nothing once only white space is left before the end of input, once
// std::cout has failed, or once input has failed: a token that ran into a
// failed read is neither taken nor refused.
std::optional<int32_t> getIntegerInput();

// Greets, then inserts, shows and searches for the numbers read until input
// ends or fails, or std::cout has failed; then ends the prompt's line.
void runDialogue();

// The answer to --help.
constexpr const char* kUsage =
    "Usage: bstree [--help | --version]\n"
    "Grows an unbalanced binary search tree from the integers read on\n"
    "standard input, and shows its shape after every insertion.\n"
    "\n"
    "  N >= 0   inserts N, then prints the tree as an ascending listing\n"
    "           and as a sideways drawing, root at the left margin\n"
    "  N < 0    reports whether the magnitude of N is stored\n"
    "  other    anything that is not a 32-bit integer is refused, and the\n"
    "           rest of its line is thrown away\n"
    "Numbers are separated by white space; the dialogue ends with the input.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "See bstree(1) for the whole description and the exit status.\n";

#endif  // BSTREE_DIALOGUE_H_
