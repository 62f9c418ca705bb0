// Drives the whole dialogue, through the console's own stream buffers, with
// arbitrary bytes as standard input, and checks its output byte for byte
// against a plain model of the program: a tokenizer that reads the input as
// formatted extraction does, a recursive tree and a std::multiset. So for
// each prompt the model knows whether the answer must be a retry, the
// renderings after inserting which value, or the report for which
// magnitude. The input and output are memory files, read and written by
// small buffers, so that every refill and drain path runs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "dialogue.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// A plain tree of the inserted values, drawn recursively: fuzz inputs are
// short, so its height is small.
class ModelTree {
 public:
  void insert(int32_t value) {
    const std::size_t added = nodes.size();
    nodes.push_back({value, kNone, kNone});
    if (added == 0) return;
    std::size_t at = 0;
    for (;;) {
      std::size_t& child =
          value <= nodes[at].value ? nodes[at].left : nodes[at].right;
      if (child == kNone) {
        child = added;
        return;
      }
      at = child;
    }
  }

  [[nodiscard]] std::string listing() const {
    std::string out;
    list(0, out);
    return out;
  }

  [[nodiscard]] std::string drawing() const {
    std::string out = "\nPrinting Tree (Geeks) ****************\n";
    draw(0, 0, '<', out);
    return out;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;  // no child

  struct Node {
    int32_t value;
    std::size_t left;
    std::size_t right;
  };

  void list(std::size_t at, std::string& out) const {
    if (at == kNone) return;
    list(nodes[at].left, out);
    out += std::to_string(nodes[at].value) + ", ";
    list(nodes[at].right, out);
  }

  void draw(std::size_t at, std::size_t space, char prefix,
            std::string& out) const {
    const Node& n = nodes[at];
    if (n.right != kNone) draw(n.right, space + 10, '/', out);
    out += '\n';
    out.append(space > 0 ? space - 1 : 0, ' ');
    out += prefix;
    out += std::to_string(n.value);
    out += n.left != kNone ? (n.right != kNone ? '<' : '`')
                           : (n.right != kNone ? '.' : ':');
    out += '\n';
    if (n.left != kNone) draw(n.left, space + 10, '\\', out);
  }

  std::vector<Node> nodes;
};

// Reads the input as `std::cin >> std::ws` and `std::cin >> int32` do in
// the classic locale.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input) : rest(input) {}

  // Skips white space; false when the input then ends.
  bool skipSpace() {
    while (!rest.empty() && isSpace(rest[0])) rest.remove_prefix(1);
    return !rest.empty();
  }

  // Reads an optional sign and the digits after it, as far as they go;
  // false when there are no digits or the number is not an int32.
  bool number(int64_t& value) {
    bool negative = false;
    if (rest[0] == '-' || rest[0] == '+') {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    int64_t magnitude = 0;
    bool digits = false;
    for (; !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
         rest.remove_prefix(1)) {
      digits = true;
      magnitude =
          std::min<int64_t>(magnitude * 10 + (rest[0] - '0'), int64_t{1} << 32);
    }
    value = negative ? -magnitude : magnitude;
    return digits && value >= INT32_MIN && value <= INT32_MAX;
  }

  // Discards the rest of the line, its newline included.
  void skipLine() {
    const std::size_t end = rest.find('\n');
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }

 private:
  static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  std::string_view rest;
};

// Everything the program must write for `input`.
std::string expectedOutput(std::string_view input) {
  std::string out =
      "Binary Tree - Find Optimal (Solution)\n"
      "Enter any positive number to insert it (then hit return) \n"
      "Enter any negative number to find it (then hit return) \n";
  Tokenizer tokens(input);
  ModelTree tree;
  std::multiset<int64_t> stored;
  for (;;) {
    out += "\nEnter an integer value: ";
    int64_t num = 0;
    bool read = false;
    while (!read && tokens.skipSpace()) {
      read = tokens.number(num);
      if (!read) {
        tokens.skipLine();
        out += "That's not an integer - please try again: ";
      }
    }
    if (!read) return out + "\n";
    if (num >= 0) {
      tree.insert(static_cast<int32_t>(num));
      stored.insert(num);
      out += tree.listing() + tree.drawing();
    } else {
      out += std::to_string(-num) +
             (stored.contains(-num) ? " was found!\n" : " was NOT found :(\n");
    }
  }
}

// A memory file holding `size` bytes of `data`, positioned at its start.
int memoryFile(const void* data, std::size_t size) {
  const int fd = memfd_create("bstree-fuzz", 0);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    fail("a memory file");
  }
  return fd;
}

std::string contents(int fd) {
  std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  if (::pread(fd, text.data(), text.size(), 0) !=
      static_cast<ssize_t>(text.size())) {
    fail("reading the output back");
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int inFd = memoryFile(data, size);
  const int outFd = memoryFile(nullptr, 0);
  {
    ConsoleInput in(inFd, 16);
    ConsoleOutput out(outFd, 64);
    {
      const ConsoleStreams streams(in, out);
      runDialogue();
    }
    if (in.error() != 0 || out.error() != 0) fail("no read or write error");
  }
  const std::string written = contents(outFd);
  ::close(inFd);
  ::close(outFd);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (written != expectedOutput(input)) fail("the model's output");
  return 0;
}
