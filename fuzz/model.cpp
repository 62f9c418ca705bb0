#include "model.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

bool Transcript::flushedAt(std::size_t offset) const {
  return std::binary_search(flushes.begin(), flushes.end(), offset);
}

namespace {

// Ends the current line of output as std::endl does.
void endLine(Transcript& t) {
  t.output += '\n';
  t.flushes.push_back(t.output.size());
}

// A plain tree of the inserted values, drawn recursively: fuzz inputs make
// trees of a few hundred values at most.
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

  void list(Transcript& t) const {
    if (nodes.empty()) {
      t.output += "Empty tree";
      endLine(t);
      return;
    }
    list(0, t.output);
  }

  // Draws the tree into `t`, flushing where the program does: after the
  // heading and after the newline that comes before each node line.
  void draw(Transcript& t) const {
    if (nodes.empty()) {
      t.output += "\nPrinting Tree (Geeks): Empty tree";
      endLine(t);
      return;
    }
    t.output += "\nPrinting Tree (Geeks) ****************\n";
    t.flushes.push_back(t.output.size());
    draw(0, 0, '<', t);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Node {
    int32_t value;
    std::size_t left;   // kNone: no child
    std::size_t right;  // kNone: no child
  };

  void list(std::size_t at, std::string& out) const {
    if (at == kNone) return;
    list(nodes[at].left, out);
    out += std::to_string(nodes[at].value) + ", ";
    list(nodes[at].right, out);
  }

  void draw(std::size_t at, std::size_t space, char prefix,
            Transcript& t) const {
    const Node& n = nodes[at];
    if (n.right != kNone) draw(n.right, space + 10, '/', t);
    std::string& out = t.output;
    out += '\n';
    t.flushes.push_back(out.size());
    out.append(space > 0 ? space - 1 : 0, ' ');
    out += prefix;
    out += std::to_string(n.value);
    if (n.left != kNone) {
      out += n.right != kNone ? '<' : '`';
    } else {
      out += n.right != kNone ? '.' : ':';
    }
    out += '\n';
    if (n.left != kNone) draw(n.left, space + 10, '\\', t);
  }

  std::vector<Node> nodes;
};

// Reads the input as `std::cin >> std::ws`, `std::cin >> int32` and
// `std::cin.ignore(max, '\n')` do in the classic locale, noting when each
// byte is first looked at.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, Transcript& transcript)
      : input(text), t(transcript) {
    t.needs.assign(input.size() + 1, Transcript::kNever);
  }

  // Skips white space; false when the input then ends.
  bool skipSpace() {
    while (isSpace(look())) ++pos;
    return look() >= 0;
  }

  // Reads an optional sign and the digits after it, as far as they go;
  // false when there are no digits or the number is not an int32.
  // `ranIntoEnd` tells whether the end of input stopped it.
  bool number(int64_t& value, bool& ranIntoEnd) {
    bool negative = false;
    if (look() == '-' || look() == '+') {
      negative = look() == '-';
      ++pos;
    }
    int64_t magnitude = 0;
    bool digits = false;
    for (int c = look(); c >= '0' && c <= '9'; c = look()) {
      digits = true;
      magnitude =
          std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t{1} << 32);
      ++pos;
    }
    ranIntoEnd = look() < 0;
    value = negative ? -magnitude : magnitude;
    return digits && value >= INT32_MIN && value <= INT32_MAX;
  }

  // Discards the rest of the line, its newline included.
  void skipLine() {
    for (int c = look(); c >= 0; c = look()) {
      ++pos;
      if (c == '\n') return;
    }
  }

 private:
  static bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // The byte at the read position, or -1 at the end.
  int look() {
    std::size_t& need = t.needs[pos];
    if (need == Transcript::kNever) need = t.output.size();
    return pos < input.size() ? static_cast<unsigned char>(input[pos]) : -1;
  }

  std::string_view input;
  Transcript& t;
  std::size_t pos = 0;  // the next byte to read
};

// Writes `text`, after which the program waits for input (flushing).
void prompt(Transcript& t, std::string_view text) {
  t.output += text;
  t.prompts.push_back(t.output.size());
  t.flushes.push_back(t.output.size());
}

}  // namespace

Transcript modelDialogue(std::string_view input, InputEnd end) {
  Transcript t;
  t.output =
      "Binary Tree - Find Optimal (Solution)\n"
      "Enter any positive number to insert it (then hit return) ";
  endLine(t);
  t.output += "Enter any negative number to find it (then hit return) ";
  endLine(t);
  Tokenizer tokens(input, t);
  ModelTree tree;
  std::multiset<int64_t> stored;
  for (;;) {
    prompt(t, "\nEnter an integer value: ");
    std::optional<int64_t> num;
    while (!num && tokens.skipSpace()) {
      int64_t value = 0;
      bool ranIntoEnd = false;
      const bool read = tokens.number(value, ranIntoEnd);
      if (ranIntoEnd && end == InputEnd::kFailure) break;
      if (read) {
        num = value;
      } else {
        tokens.skipLine();
        prompt(t, "That's not an integer - please try again: ");
      }
    }
    if (!num) break;
    if (*num >= 0) {
      tree.insert(static_cast<int32_t>(*num));
      stored.insert(*num);
      tree.list(t);
      tree.draw(t);
    } else {
      t.output +=
          std::to_string(-*num) +
          (stored.contains(-*num) ? " was found!" : " was NOT found :(");
      endLine(t);
    }
  }
  endLine(t);
  return t;
}

Transcript modelRendering(std::span<const int32_t> values) {
  Transcript t;
  ModelTree tree;
  for (const int32_t value : values) tree.insert(value);
  tree.list(t);
  tree.draw(t);
  if (t.flushes.back() != t.output.size()) t.flushes.push_back(t.output.size());
  return t;
}
