// bstree: grows an unbalanced binary search tree from the integers typed on
// standard input. A number of zero or more is inserted and the whole tree is
// shown twice; a negative number asks whether its magnitude is stored.
// The dialogue ends when standard input ends (status 0) or fails (status 1).
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <streambuf>

#include "binary_tree.h"

// The stream buffer behind std::cout. It holds everything written between
// two flushes, up to its capacity, so that standard output is written only
// when the dialogue flushes. Write errors are ignored: the bytes are dropped.
class ConsoleOutput final : public std::streambuf {
 public:
  ConsoleOutput() { setp(buffer->data(), buffer->data() + kCapacity); }

 protected:
  int_type overflow(int_type c) override {
    drain();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    return sputc(traits_type::to_char_type(c));
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) drain();
    if (n > kCapacity) {
      writeAll(s, static_cast<std::size_t>(n));
    } else {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
    }
    return n;
  }

  int sync() override {
    drain();
    return 0;
  }

 private:
  static constexpr std::streamsize kCapacity = 1 << 20;

  // Writes out what the buffer holds and empties it.
  void drain() {
    writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(pbase(), epptr());
  }

  // Writes all `n` bytes to standard output, or as many as it will take.
  static void writeAll(const char* s, std::size_t n) {
    while (n > 0) {
      const ssize_t written = ::write(STDOUT_FILENO, s, n);
      if (written > 0) {
        s += written;
        n -= static_cast<std::size_t>(written);
      } else if (written < 0 && errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&out, 1, -1);
      } else if (written == 0 || errno != EINTR) {
        return;
      }
    }
  }

  // Left uninitialised, so that pages are touched only as output reaches them.
  std::unique_ptr<std::array<char, kCapacity>> buffer =
      std::make_unique_for_overwrite<std::array<char, kCapacity>>();
};

// Reads one integer, asking again after anything that is not one. Returns
// nothing once standard input has ended or cannot be read.
std::optional<int32_t> getIntegerInput() {
  int32_t num = 0;
  std::cin >> num;
  while (std::cin.fail()) {
    if (std::cin.eof() || std::cin.bad()) return std::nullopt;
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::cout << "That's not an integer - please try again: ";
    std::cin >> num;
  }
  return num;
}

// Inserts `num` and shows the whole tree: the listing, then the drawing.
static void insertAndShow(BinaryTree& bt, int32_t num) {
  bt.insert(num, nullptr);
  bt.printTree(nullptr);
  bt.printTreeGeeks(10, 0, '<', nullptr);
}

// Searches for the magnitude of the negative `num` and reports the result.
static void findAndReport(const BinaryTree& bt, int32_t num) {
  // Widened first: the magnitude of the most negative value is not an int32.
  const int64_t key = -static_cast<int64_t>(num);
  const bool didFind = key <= std::numeric_limits<int32_t>::max() &&
                       bt.find_optimal(static_cast<int32_t>(key), nullptr);
  std::cout << key << (didFind ? " was found!" : " was NOT found :(")
            << std::endl;
}

// The whole dialogue on std::cin and std::cout, as they are set up. Returns
// the exit status: 0 when input ended, 1 when it could not be read.
int runDialogue() {
  std::cout << "Binary Tree - Find Optimal (Solution)\n";
  std::cout << "Enter any positive number to insert it (then hit return) "
            << std::endl;
  std::cout << "Enter any negative number to find it (then hit return) "
            << std::endl;
  BinaryTree bt;
  for (;;) {
    std::cout << "\nEnter an integer value: ";
    const std::optional<int32_t> num = getIntegerInput();
    if (!num) break;
    if (*num >= 0) {
      insertAndShow(bt, *num);
    } else {
      findAndReport(bt, *num);
    }
  }
  // End the last prompt's line, so that a terminal's next prompt starts on
  // a line of its own.
  std::cout << std::endl;
  return std::cin.bad() ? 1 : 0;
}

int main() {
  std::ios_base::sync_with_stdio(false);
  ConsoleOutput console;
  std::streambuf* const standardBuffer = std::cout.rdbuf(&console);
  const int status = runDialogue();
  std::cout.rdbuf(standardBuffer);
  return status;
}
