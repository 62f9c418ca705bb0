// Drives the whole dialogue with arbitrary bytes as standard input and checks
// what must hold whatever the bytes are:
//   - the dialogue ends at the end of the input, with status 0;
//   - every listing is ascending and holds the values inserted so far, which
//     are those of the previous listing plus one value of zero or more;
//   - every drawing is exactly that of a plain model tree of those values,
//     so it has one node line per stored value;
//   - every search answer agrees with a std::multiset of the stored values.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int runDialogue();  // the dialogue, from the program's main unit

namespace {

[[noreturn]] void fail(const char* what, std::string_view near) {
  std::fprintf(stderr, "check failed: %s near \"%.*s\"\n", what,
               static_cast<int>(near.size() < 80 ? near.size() : 80),
               near.data());
  std::abort();
}

// A plain tree of the inserted values, drawn recursively: fuzz inputs are
// short, so its height is small.
class ModelTree {
 public:
  void insert(int32_t value) {
    const int added = static_cast<int>(nodes.size());
    nodes.push_back({value, -1, -1});
    if (added == 0) return;
    int at = 0;
    for (;;) {
      int& child = value <= nodes[at].value ? nodes[at].left : nodes[at].right;
      if (child < 0) {
        child = added;
        return;
      }
      at = child;
    }
  }

  [[nodiscard]] std::string drawing() const {
    std::string out = "\nPrinting Tree (Geeks) ****************\n";
    draw(0, 0, '<', out);
    return out;
  }

 private:
  struct Node {
    int32_t value;
    int left;
    int right;
  };

  void draw(int at, int space, char prefix, std::string& out) const {
    const Node& n = nodes[at];
    if (n.right >= 0) draw(n.right, space + 10, '/', out);
    out += '\n';
    out.append(space > 0 ? space - 1 : 0, ' ');
    out += prefix;
    out += std::to_string(n.value);
    out +=
        n.left >= 0 ? (n.right >= 0 ? '<' : '`') : (n.right >= 0 ? '.' : ':');
    out += '\n';
    if (n.left >= 0) draw(n.left, space + 10, '\\', out);
  }

  std::vector<Node> nodes;
};

// Reads the transcript piece by piece.
class Transcript {
 public:
  explicit Transcript(std::string_view text) : rest(text) {}

  bool take(std::string_view piece) {
    if (rest.substr(0, piece.size()) != piece) return false;
    rest.remove_prefix(piece.size());
    return true;
  }
  void expect(std::string_view piece, const char* what) {
    if (!take(piece)) fail(what, rest);
  }
  [[nodiscard]] bool startsWithDigit() const {
    return !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
  }
  int64_t number() {
    int64_t value = 0;
    if (!startsWithDigit()) fail("a number", rest);
    while (startsWithDigit()) {
      value = value * 10 + (rest[0] - '0');
      rest.remove_prefix(1);
      if (value > 4294967296) fail("a 32-bit magnitude", rest);
    }
    return value;
  }
  // Everything up to, not including, `piece`, or the rest.
  std::string_view upTo(std::string_view piece) {
    const std::string_view taken = rest.substr(0, rest.find(piece));
    rest.remove_prefix(taken.size());
    return taken;
  }
  [[nodiscard]] std::string_view remaining() const { return rest; }

 private:
  std::string_view rest;
};

constexpr std::string_view kPrompt = "\nEnter an integer value: ";
constexpr std::string_view kRetry =
    "That's not an integer - please try again: ";

void checkTranscript(std::string_view text) {
  Transcript t(text);
  t.expect(
      "Binary Tree - Find Optimal (Solution)\n"
      "Enter any positive number to insert it (then hit return) \n"
      "Enter any negative number to find it (then hit return) \n",
      "the greeting");
  std::multiset<int64_t> stored;
  ModelTree model;
  for (;;) {
    t.expect(kPrompt, "a prompt");
    while (t.take(kRetry)) {
    }
    if (t.remaining() == "\n") return;  // the end of input
    const int64_t first = t.number();
    if (t.take(" was found!\n")) {
      if (!stored.contains(first)) fail("a stored value", t.remaining());
      continue;
    }
    if (t.take(" was NOT found :(\n")) {
      if (stored.contains(first)) fail("an absent value", t.remaining());
      continue;
    }
    // A listing: ascending, and the old values plus one new one.
    std::multiset<int64_t> listed;
    int64_t previous = first;
    for (int64_t v = first;;) {
      listed.insert(v);
      t.expect(", ", "a listing separator");
      if (!t.startsWithDigit()) break;
      v = t.number();
      if (v < previous) fail("an ascending listing", t.remaining());
      previous = v;
    }
    std::vector<int64_t> added;
    std::set_difference(listed.begin(), listed.end(), stored.begin(),
                        stored.end(), std::back_inserter(added));
    if (added.size() != 1 || listed.size() != stored.size() + 1 ||
        added[0] > INT32_MAX) {
      fail("one value added to the listing", t.remaining());
    }
    stored = listed;
    model.insert(static_cast<int32_t>(added[0]));
    if (t.upTo(kPrompt) != model.drawing()) fail("the model's drawing", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::stringbuf in(std::string(reinterpret_cast<const char*>(data), size),
                    std::ios::in);
  std::stringbuf out(std::ios::out);
  std::streambuf* const savedIn = std::cin.rdbuf(&in);
  std::streambuf* const savedOut = std::cout.rdbuf(&out);
  std::cin.clear();
  const int status = runDialogue();
  std::cin.rdbuf(savedIn);
  std::cout.rdbuf(savedOut);
  if (status != 0) fail("exit status 0", "");
  if (in.in_avail() > 0) fail("all input read", "");
  checkTranscript(out.str());
  return 0;
}
