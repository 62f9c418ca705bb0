// The two renderings of a BinaryTree: the ascending listing and the sideways
// drawing. Both walk with an explicit stack and write straight to the stream
// buffer of std::cout; an end-of-line is a newline and a flush of std::cout.
// They follow every insertion, so they are the program's hot path: the
// listing of the whole tree is kept from one rendering to the next, so that
// each value is converted to digits once, and so is the room of the
// drawing's stack, so that a tall drawing does not grow it anew; where
// std::cout writes through a ConsoleOutput, node lines are composed in its
// buffer and blanks are put without copying, so that a deep node line costs
// no more than a shallow one.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "binary_tree.h"
#include "console.h"

// Room for a lead mark, a 32-bit value, a branch mark and a newline.
using LineBuffer = std::array<char, 16>;

static constexpr auto kBlanks = [] {
  std::array<char, 4096> blanks{};
  blanks.fill(' ');
  return blanks;
}();

// Writes a newline and flushes std::cout's buffer, as std::cout.flush()
// would: std::cout has no tie and no unitbuf, so that is all it does; it
// flushes nothing once std::cout has failed, and a failed flush sets badbit.
static void endLine(std::streambuf& out) {
  out.sputc('\n');
  if (std::cout && out.pubsync() == -1) {
    std::cout.setstate(std::ios_base::badbit);
  }
}

// Writes `n` blanks. A ConsoleOutput puts them without copying, so that a
// deep line costs no more than a shallow one; any other buffer gets them
// copied, a block at a time.
static void writeBlanks(std::streambuf& out, ConsoleOutput* console,
                        int64_t n) {
  if (console != nullptr) {
    if (n > 0) console->putBlanks(static_cast<std::size_t>(n));
    return;
  }
  while (n > 0) {
    const int64_t block = std::min(n, static_cast<int64_t>(kBlanks.size()));
    out.sputn(kBlanks.data(), static_cast<std::streamsize>(block));
    n -= block;
  }
}

// Appends a node's value in decimal and returns the end. Needs 11 bytes of
// room, the most an int32 takes.
static char* appendDigits(char* at, const Node& node) {
  return std::to_chars(at, at + 11, node.value).ptr;
}

// The mark after a node's value: which of its children are present.
static char branchMark(const Node& node) {
  if (node.left != nullptr) return node.right != nullptr ? '<' : '`';
  return node.right != nullptr ? '.' : ':';
}

// The listing of a subtree: its values in ascending order, each as digits
// then ", ", and the number of digits of each.
struct Listing {
  std::vector<int32_t> values;        // in the listing's order
  std::vector<unsigned char> widths;  // the digits of each
  std::vector<char> text;             // the listing, then kTextPad bytes
};

// The bytes after a listing's text, so that any item's digits can be
// copied 11 bytes at a time.
static constexpr std::size_t kTextPad = 11;

// Puts the value of `node` in `listing` as its item `item`, whose text
// starts at `at`.
static void insertItem(Listing& listing, std::size_t item, std::size_t at,
                       const Node& node) {
  std::array<char, 13> digits{};
  char* end = appendDigits(digits.data(), node);
  const auto width = static_cast<unsigned char>(end - digits.data());
  *end++ = ',';
  *end++ = ' ';
  const auto offset = static_cast<std::ptrdiff_t>(item);
  listing.values.insert(listing.values.begin() + offset, node.value);
  listing.widths.insert(listing.widths.begin() + offset, width);
  listing.text.insert(listing.text.begin() + static_cast<std::ptrdiff_t>(at),
                      digits.data(), end);
}

// Makes `listing` that of the subtree at `root`. The walk keeps each item
// that matches, so only values not listed already are converted; where
// `oneNew`, the listing lacks just one of the subtree's values, and the
// walk ends once that is put in.
static void follow(Listing& listing, const Node* root, bool oneNew) {
  std::size_t item = 0;
  std::size_t at = 0;  // where that item's text starts
  std::vector<const Node*> waiting;
  const Node* node = root;
  while (node != nullptr || !waiting.empty()) {
    for (; node != nullptr; node = node->left) waiting.push_back(node);
    node = waiting.back();
    waiting.pop_back();
    if (item == listing.values.size() || listing.values[item] != node->value) {
      insertItem(listing, item, at, *node);
      if (oneNew) return;
    }
    at += listing.widths[item] + 2U;
    ++item;
    node = node->right;
  }
  listing.values.resize(item);
  listing.widths.resize(item);
  listing.text.resize(at + kTextPad);
}

// Puts in `listing`, which lacks just one value of the subtree at `root`,
// that value. Where it is the largest, as when values come in ascending
// order, the right spine finds it without a walk.
static void addNewValue(Listing& listing, const Node* root) {
  const Node* largest = root;
  while (largest->right != nullptr) largest = largest->right;
  if (!listing.values.empty() && largest->value > listing.values.back()) {
    insertItem(listing, listing.values.size(), listing.text.size() - kTextPad,
               *largest);
    return;
  }
  follow(listing, root, true);
}

// A call of the recursive drawing that has been entered, with its
// indentation and lead mark, and whose node line is still to come.
struct Call {
  const Node* node;
  int64_t space;
  char prefix;
};

// What the renderings keep of the whole tree last rendered. The listing
// lets the next rendering convert only the value inserted since: nodes are
// only ever added and their values never change, so it holds while the
// size does. The drawing's stack keeps its room, so that a tall drawing
// does not grow it anew each time. A tree frees both when destroyed.
struct KeptRendering {
  const BinaryTree* tree = nullptr;  // that tree, or null
  int32_t size = 0;                  // its size then
  Listing listing;
  std::vector<Call> pending;  // room for the drawing's calls to come
};

// The one kept rendering, made on first use and never destroyed: a tree at
// namespace scope may be rendered before this file's static objects are
// made, and destroyed after they are gone.
static KeptRendering* kept = nullptr;

// The listing of the subtree at `root` of `tree`: the kept one for the
// whole tree, brought up to date; `scratch`, made anew, for any other.
static const Listing& listingOf(const BinaryTree& tree, const Node* root,
                                Listing& scratch) {
  if (root != tree.getHead()) {
    follow(scratch, root, false);
    return scratch;
  }
  if (kept == nullptr) kept = new KeptRendering;
  if (kept->tree != &tree || tree.getSize() - kept->size > 1) {
    kept->listing = Listing{};
  }
  if (kept->tree != &tree || kept->size != tree.getSize()) {
    const bool oneNew = kept->tree == &tree && tree.getSize() - kept->size == 1;
    kept->tree = nullptr;  // until it is whole
    try {
      if (oneNew) {
        addNewValue(kept->listing, root);
      } else {
        follow(kept->listing, root, false);
      }
    } catch (...) {
      // A part of a listing serves no tree; the stack's room goes with it.
      *kept = KeptRendering{};
      throw;
    }
    kept->tree = &tree;
    kept->size = tree.getSize();
  }
  return kept->listing;
}

void BinaryTree::forgetRenderings() const {
  if (kept != nullptr && kept->tree == this) *kept = KeptRendering{};
}

bool BinaryTree::renderingsKeepNothing() {
  if (kept == nullptr) return true;
  const Listing& listing = kept->listing;
  return kept->tree == nullptr && listing.values.capacity() == 0 &&
         listing.widths.capacity() == 0 && listing.text.capacity() == 0 &&
         kept->pending.capacity() == 0;
}

void BinaryTree::printTree(Node* start) const {
  const Node* node = start != nullptr ? start : head;
  std::streambuf& out = *std::cout.rdbuf();
  if (node == nullptr) {
    std::cout << "Empty tree";
    endLine(out);
    return;
  }
  Listing scratch;
  const Listing& listing = listingOf(*this, node, scratch);
  out.sputn(listing.text.data(),
            static_cast<std::streamsize>(listing.text.size() - kTextPad));
}

// Takes each node's digits from a listing. The drawing goes from the
// largest value down, so they are its items from the last.
class DrawnDigits {
 public:
  explicit DrawnDigits(const Listing& of)
      : listing(of), item(of.values.size()), at(of.text.size() - kTextPad) {}

  // Appends the digits of the next value at `to`; returns their end.
  char* append(char* to) {
    --item;
    const std::size_t width = listing.widths[item];
    at -= width + 2;
    std::memcpy(to, listing.text.data() + at, kTextPad);
    return to + width;
  }

 private:
  const Listing& listing;
  std::size_t item;  // the items not yet drawn
  std::size_t at;    // where the last of them ends, with its ", "
};

// Composes a node line after its indentation at `at`: the lead mark, the
// value's digits from `digits`, the branch mark and a newline; returns its
// end.
static char* composeNodeLine(char* at, const Node& node, char prefix,
                             DrawnDigits& digits) {
  *at++ = prefix;
  at = digits.append(at);
  *at++ = branchMark(node);
  *at++ = '\n';
  return at;
}

// Writes `prefix` right-aligned in a field `space` wide, the value, the
// branch mark and a newline: in place, where the buffer is a ConsoleOutput
// with room (the digits' 11-byte copy ends within kComposedSpill bytes of
// the line's end, as putComposed() allows).
static_assert(kTextPad <= ConsoleOutput::kComposedSpill);
static void writeNodeLine(std::streambuf& out, ConsoleOutput* console,
                          const Node& node, int64_t space, char prefix,
                          DrawnDigits& digits) {
  writeBlanks(out, console, space - 1);
  if (char* const room = console != nullptr ? console->lineRoom() : nullptr) {
    console->putComposed(composeNodeLine(room, node, prefix, digits));
    return;
  }
  LineBuffer line{};
  out.sputn(line.data(),
            composeNodeLine(line.data(), node, prefix, digits) - line.data());
}

void BinaryTree::printTreeGeeks(int32_t count, int32_t space, char prefix,
                                Node* start) const {
  const Node* root = start != nullptr ? start : head;
  std::streambuf& out = *std::cout.rdbuf();
  auto* const console = dynamic_cast<ConsoleOutput*>(&out);
  if (root == nullptr) {
    std::cout << "\nPrinting Tree (Geeks): Empty tree";
    endLine(out);
    return;
  }
  Listing scratch;
  DrawnDigits digits(listingOf(*this, root, scratch));
  // The whole tree's drawing uses the kept stack (listingOf() made it).
  std::vector<Call> ownStack;
  std::vector<Call>& pending = root == head ? kept->pending : ownStack;
  pending.clear();
  // Enters the call for `node` and those for each right child below it, as
  // the recursive drawing would: a heading at indentation 0 in each, then
  // on to the larger values.
  auto enterRightSpine = [&](const Node* node, int64_t indent, char mark) {
    for (; node != nullptr; node = node->right, indent += count, mark = '/') {
      pending.push_back({node, indent, mark});
      if (indent == 0) {
        std::cout << "\nPrinting Tree (Geeks) ****************";
        endLine(out);
      }
    }
  };
  enterRightSpine(root, space, prefix);
  // Once std::cout has failed (its reader has gone), nothing more can be
  // written, so the rest of a tall drawing is not worth working out.
  while (!pending.empty() && std::cout) {
    const Call call = pending.back();
    pending.pop_back();
    endLine(out);
    writeNodeLine(out, console, *call.node, call.space, call.prefix, digits);
    // Its smaller values come next, indented one step more.
    enterRightSpine(call.node->left, call.space + count, '\\');
  }
}
