#include "integer_reader.h"

#include <limits>
#include <streambuf>

namespace {

using Traits = std::char_traits<char>;
constexpr Traits::int_type kEnd = Traits::eof();

// True for the classic locale's white space: ' ', \t, \n, \v, \f and \r;
// false for the end.
bool isSpace(Traits::int_type c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for a decimal digit; false for the end.
bool isDigit(Traits::int_type c) { return c >= '0' && c <= '9'; }

}  // namespace

std::istream& skipWhiteSpace(std::istream& in) {
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return in;
  }
  // Where the tie cannot be written, nothing read could be answered.
  if (std::ostream* const tie = in.tie(); tie != nullptr && !tie->flush()) {
    return in;
  }
  std::streambuf& buffer = *in.rdbuf();
  Traits::int_type c = buffer.sgetc();
  while (isSpace(c)) c = buffer.snextc();
  if (c == kEnd) in.setstate(std::ios_base::eofbit);
  return in;
}

std::istream& readInt32(std::istream& in, int32_t& value) {
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return in;
  }
  std::streambuf& buffer = *in.rdbuf();
  Traits::int_type c = buffer.sgetc();
  const bool negative = c == '-';
  if (negative || c == '+') c = buffer.snextc();
  // The magnitude, up to the first digit that takes it past the limit:
  // later digits are taken, but only the failure is kept.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  bool anyDigit = false;
  for (; isDigit(c); c = buffer.snextc()) {
    anyDigit = true;
    if (magnitude <= limit)
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  std::ios_base::iostate state =
      c == kEnd ? std::ios_base::eofbit : std::ios_base::goodbit;
  if (!anyDigit) {
    value = 0;
    state |= std::ios_base::failbit;
  } else if (magnitude > limit) {
    value = negative ? std::numeric_limits<int32_t>::min()
                     : std::numeric_limits<int32_t>::max();
    state |= std::ios_base::failbit;
  } else {
    value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                          : static_cast<int64_t>(magnitude));
  }
  if (state != std::ios_base::goodbit) in.setstate(state);
  return in;
}
