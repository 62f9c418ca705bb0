// The number reader against the stream's own `>> std::ws` and `>>` for an
// int32_t, on the same inputs through the same kind of buffer: the values,
// the bytes taken, the stream's state, where the buffer is refilled and
// what the tie writes must all be the same, with the input handed over
// whole and one byte per refill.
#include "integer_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Hands out its text `piece` bytes per underflow(), and logs each call with
// the bytes taken before it.
class Feed final : public std::streambuf {
 public:
  Feed(std::string_view input, std::size_t refill,
       std::vector<std::string>& log)
      : text(input), piece(refill), events(log) {}

  // The bytes taken so far.
  [[nodiscard]] std::size_t taken() const {
    return given - static_cast<std::size_t>(egptr() - gptr());
  }

 protected:
  int_type underflow() override {
    events.push_back("refill at " + std::to_string(taken()));
    if (given == text.size()) return traits_type::eof();
    char* const from = text.data() + given;
    given += std::min(piece, text.size() - given);
    setg(from, from, text.data() + given);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text;                  // all there is to read
  std::size_t piece;                 // the most bytes a refill gives
  std::size_t given = 0;             // bytes handed out so far
  std::vector<std::string>& events;  // the log
};

// The tie's buffer: logs each flush that has something to write.
class TieBuffer final : public std::streambuf {
 public:
  explicit TieBuffer(std::vector<std::string>& log) : events(log) {
    setp(store.data(), store.data() + store.size());
  }

 protected:
  int sync() override {
    if (pptr() != pbase())
      events.push_back("write " + std::string(pbase(), pptr()));
    setp(store.data(), store.data() + store.size());
    return 0;
  }

 private:
  std::array<char, 64> store{};      // what is written between flushes
  std::vector<std::string>& events;  // the log
};

// One way of reading: skip white space, then read a number.
struct Reader {
  std::function<void(std::istream&)> skip;
  std::function<void(std::istream&, int32_t&)> number;
};

const Reader kStream{[](std::istream& in) { in >> std::ws; },
                     [](std::istream& in, int32_t& v) { in >> v; }};
const Reader kOwn{[](std::istream& in) { skipWhiteSpace(in); },
                  [](std::istream& in, int32_t& v) { readInt32(in, v); }};

// The state bits of `in`, as text.
std::string stateOf(const std::istream& in) {
  std::string state;
  if (in.eof()) state += " eof";
  if (in.fail()) state += " fail";
  if (in.bad()) state += " bad";
  return state.empty() ? " good" : state;
}

// How a dialogue reads: a prompt put to the tie, then skip and number,
// until the end or a failure; or, `numberOnly`, one number and no prompt.
// Returns the log of it all, with each value and state.
std::vector<std::string> readAll(const Reader& reader, std::string_view input,
                                 std::size_t piece, bool numberOnly,
                                 std::ios_base::iostate initial = {}) {
  std::vector<std::string> events;
  Feed feed(input, piece, events);
  TieBuffer tieBuffer(events);
  std::ostream tie(&tieBuffer);
  std::istream in(&feed);
  in.tie(&tie);
  in.setstate(initial);
  for (int round = 0; round < 4; ++round) {
    if (!numberOnly) {
      tie << "prompt " << round;
      reader.skip(in);
      events.push_back("skipped to " + std::to_string(feed.taken()) +
                       stateOf(in));
      if (in.eof()) break;
    }
    int32_t value = 12345;  // left so where nothing is stored
    reader.number(in, value);
    events.push_back("value " + std::to_string(value) + " taken " +
                     std::to_string(feed.taken()) + stateOf(in));
    if (!in.good() || numberOnly) break;
  }
  tie.flush();  // what was left unflushed
  return events;
}

// The input, printable: other bytes as \xNN.
std::string shown(std::string_view input) {
  std::string text;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      const std::array<char, 5> hex{'\\', 'x', "0123456789abcdef"[byte >> 4],
                                    "0123456789abcdef"[byte & 15], 0};
      text += hex.data();
    }
  }
  return text;
}

// Both readers on `input`, whole and a byte per refill.
void expectSameAsStream(std::string_view input) {
  for (const std::size_t piece : {std::size_t{1 << 16}, std::size_t{1}}) {
    SCOPED_TRACE("input \"" + shown(input) + "\", " + std::to_string(piece) +
                 "-byte refills");
    EXPECT_EQ(readAll(kOwn, input, piece, false),
              readAll(kStream, input, piece, false));
  }
}

TEST(IntegerReader, ReadsAsTheStreamDoes) {
  const std::vector<std::string_view> inputs = {
      // White space, and bytes that are not.
      ""sv, " \t\n\v\f\r7 "sv, " \n\t "sv, "\n\n"sv,
      "\x85"
      "7"sv,
      "\xa0"
      "7"sv,
      "\x1c"
      "7"sv,
      "\x1f"
      "7"sv,
      "\0"
      "7"sv,
      " \0"sv,
      // Signs.
      "-"sv, "+"sv, "-\n"sv, "+\n"sv, "- 5"sv, "+-5"sv, "--5"sv, "-+5"sv,
      "+5"sv, "-5"sv, "+0"sv, "-0"sv,
      // Leading zeros and what ends a number.
      "08"sv, "0000000000000000000000002147483647"sv,
      "-00000000000000000000000002147483648"sv, "0x1A"sv, "0X1a"sv, "1.5"sv,
      "1,000"sv, "1e3"sv, "12abc"sv, "abc"sv, "7-8"sv,
      // The range.
      "2147483647"sv, "-2147483648"sv, "2147483648"sv, "-2147483649"sv,
      "4294967296"sv, "-4294967297"sv, "99999999999"sv,
      "12345678901234567890123456"sv, "-12345678901234567890123456"sv,
      "9223372036854775808"sv, "18446744073709551626"sv,
      // Several numbers, and the end inside one.
      "12"sv, "12\n"sv, " 1 2\t-3\n+4 5"sv, "5 x 6"sv, "99999999999 4"sv,
      "-2147483648\n2147483647"sv};
  for (const std::string_view input : inputs) expectSameAsStream(input);
}

TEST(IntegerReader, ReadsEveryByteAroundADigitAndASignAsTheStreamDoes) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string& input :
         {std::string{c, '7'}, std::string{'7', c}, std::string{'7', c, '8'},
          std::string{'-', c, '7'}, std::string{'+', c, '7'}}) {
      expectSameAsStream(input);
    }
  }
}

TEST(IntegerReader, ReadsNothingFromAStreamThatIsNotGood) {
  for (const std::ios_base::iostate initial :
       {std::ios_base::eofbit, std::ios_base::failbit, std::ios_base::badbit}) {
    for (const bool numberOnly : {false, true}) {
      SCOPED_TRACE(std::to_string(initial) + (numberOnly ? ", number" : ""));
      EXPECT_EQ(readAll(kOwn, "5", 1, numberOnly, initial),
                readAll(kStream, "5", 1, numberOnly, initial));
    }
  }
}

// Where the tie cannot be flushed (its reader has gone), white space is not
// skipped and nothing is read, so that the dialogue never waits for input
// that it could not answer; the stream's state is left as it was.
TEST(IntegerReader, ReadsNothingOnceTheTieHasFailed) {
  std::vector<std::string> events;
  Feed feed(" 5", 1, events);
  std::istream in(&feed);
  // Takes a prompt, then fails to flush it, as a pipe with no reader does.
  class Gone final : public std::streambuf {
   public:
    Gone() { setp(store.data(), store.data() + store.size()); }

   protected:
    int sync() override { return -1; }

   private:
    std::array<char, 64> store{};  // the prompt that cannot be written
  } gone;
  std::ostream tie(&gone);
  in.tie(&tie);
  tie << "prompt";
  skipWhiteSpace(in);
  EXPECT_TRUE(tie.bad());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(feed.taken(), 0U);
  EXPECT_TRUE(in.good());
}

}  // namespace
