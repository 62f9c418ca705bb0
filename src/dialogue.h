// The console dialogue: greeting, prompt loop and reading with retry, on
// std::cin and std::cout as they are set up when it runs. Everything it
// writes goes to std::cout through an OutputWriter.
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

#endif  // BSTREE_DIALOGUE_H_
