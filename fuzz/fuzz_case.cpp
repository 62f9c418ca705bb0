#include "fuzz_case.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The arguments that bits 1-3 and 6 of the first byte choose: the two
// options, and words that only look like them.
const std::array<std::vector<const char*>, 16> kArguments = {{
    {"bstree"},
    {"bstree", "--help"},
    {"bstree", "--version"},
    {"bstree", "--verbose"},
    {"bstree", "--help", "extra"},
    {"bstree", "-h"},
    {"bstree", "extra", "--help"},
    {"bstree", "--version", "--help"},
    {"bstree", "--helpx"},
    {"bstree", "--versions"},
    {"bstree", "--hel"},
    {"bstree", "--HELP"},
    {"bstree", "--"},
    {"bstree", ""},
    {"bstree", "--help=yes"},
    {"bstree", "-", "--version"},
}};

// The two bytes of the header at `at`, high first.
unsigned twoBytes(const std::array<uint8_t, kHeaderSize>& head,
                  std::size_t at) {
  return head[at] * 0x100U + head[at + 1];
}

// A capacity from `lo` to `hi`: the low 12 bits of `selector` shifted
// left by its top 4, so that every scale is about as likely.
std::size_t capacity(unsigned selector, std::size_t lo, std::size_t hi) {
  return std::clamp<std::size_t>(
      std::size_t{selector & 0xFFFU} << (selector >> 12), lo, hi);
}

// splitmix64: a small generator of well-mixed numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = state += 0x9E3779B97F4A7C15U;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
  }

 private:
  uint64_t state;
};

// Writes the numbers that one escape stands for. The bits of `shape`:
// 0-2 how far widths spread below ten digits, 3-4 the share of searches,
// 5 whether some tokens are not numbers, 6 blanks and CR LF instead of
// newlines between tokens, 7 widths from one digit to ten, all as likely.
class Generator {
 public:
  explicit Generator(std::size_t most) : left(most) {}

  void expand(uint8_t count, uint8_t seed, uint8_t shape, std::string& out) {
    Random random(seed * 0x100ULL + shape + made.size());
    const std::size_t n = std::min(std::size_t{count} * 3, left);
    left -= n;
    const bool blanks = (shape & 0x40U) != 0;
    for (std::size_t i = 0; i < n; ++i) {
      const uint64_t roll = random.next();
      const unsigned junk = (shape & 0x20U) != 0 ? 2 : 0;
      const unsigned searches = junk + ((shape >> 3U) & 3U) * 2;
      if (roll % 16 < junk) {
        static constexpr std::array<std::string_view, 4> kJunk = {
            "x", "+", "2147483648", "-2147483649"};
        out += kJunk[(roll >> 8U) % kJunk.size()];
      } else if (roll % 16 < searches) {
        const bool known = !made.empty() && ((roll >> 8U) & 1U) != 0;
        out += '-';
        out += std::to_string(known ? made[(roll >> 9U) % made.size()]
                                    : fresh(random, shape));
      } else {
        made.push_back(fresh(random, shape));
        out += std::to_string(made.back());
      }
      if (!blanks) {
        out += '\n';
      } else {
        // One in four ends a line, as another system would.
        out += (roll >> 40U) % 4 == 0 ? "\r\n" : " ";
      }
    }
  }

 private:
  // A number of zero or more with as many digits as `shape` spreads. One
  // in eight is the least or the greatest of its width, 2147483647 among
  // them: the digits are parsed out of the mutator's sight, so it would
  // not make them itself.
  static int64_t fresh(Random& random, uint8_t shape) {
    const uint64_t roll = random.next();
    const auto width = static_cast<int>(
        (shape & 0x80U) != 0 ? 1 + roll % 10 : 10 - roll % ((shape & 7U) + 1));
    int64_t lo = width == 1 ? 0 : 1;
    for (int i = 1; i < width; ++i) lo *= 10;
    const int64_t hi =
        std::min<int64_t>(width == 1 ? 9 : lo * 10 - 1, INT32_MAX);
    const uint64_t pick = roll >> 8U;
    if (pick % 8 == 0) return (pick & 8U) != 0 ? hi : lo;
    return lo + static_cast<int64_t>((pick >> 3U) %
                                     static_cast<uint64_t>(hi - lo + 1));
  }

  std::vector<int64_t> made;  // numbers inserted so far
  std::size_t left;           // numbers that may still be made
};

// Standard input from the text of a fuzz input into `c`, its escapes
// expanded and the first Ctrl-D that ends it noted.
void expand(std::span<const uint8_t> text, std::size_t mostGenerated,
            FuzzCase& c) {
  std::string& out = c.input;
  Generator generator(mostGenerated);
  std::size_t lastMark = std::string::npos;  // where the last Ctrl-D was
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kLiteral && i + 1 < text.size()) {
      out += static_cast<char>(text[++i]);
    } else if (text[i] == kGenerate && i + 3 < text.size()) {
      generator.expand(text[i + 1], text[i + 2], text[i + 3], out);
      i += 3;
    } else if (text[i] == kRepeat && i + 2 < text.size()) {
      out.append((std::size_t{text[i + 1]} + 1) * kRepeatUnit,
                 static_cast<char>(text[i + 2]));
      i += 2;
    } else if (text[i] == kEndOfFile) {
      const bool endsInput =
          out.empty() || out.back() == '\n' || lastMark == out.size();
      if (endsInput && c.end == std::string::npos) c.end = out.size();
      lastMark = out.size();
    } else {
      out += static_cast<char>(text[i]);
    }
  }
}

}  // namespace

FuzzCase decodeCase(std::span<const uint8_t> data, std::size_t mostGenerated) {
  std::array<uint8_t, kHeaderSize> head{};
  std::copy_n(data.begin(), std::min(data.size(), head.size()), head.begin());
  data = data.subspan(std::min(data.size(), head.size()));
  const uint8_t flags = head[kFlagsAt];
  FuzzCase c;
  if ((flags & kRunMain) != 0) {
    c.mode = Mode::kProgram;
  } else if ((flags & kRenderOneTree) != 0) {
    c.mode = Mode::kRendering;
    mostGenerated = kMostRendered;
  }
  c.arguments = kArguments[((flags & kArgumentsLow) >> 1U) |
                           ((flags & kArgumentsHigh) != 0 ? 8U : 0U)];
  if ((flags & kMemoryRunsOut) != 0) c.allocations = head[kAllocationsAt];
  c.outputCapacity = capacity(twoBytes(head, kOutputCapacityAt), 64, 1U << 20U);
  c.inputCapacity = capacity(twoBytes(head, kInputCapacityAt), 1, 1U << 16U);
  const std::size_t scriptSize =
      std::min<std::size_t>(head[kScriptSizeAt], data.size());
  c.script = data.first(scriptSize);
  expand(data.subspan(scriptSize), mostGenerated, c);
  return c;
}
