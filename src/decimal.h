// Decimal text of 32-bit values, made fast. Every redraw of the tree writes
// every stored value again, so this is on the hot path. Digits are worked on
// eight at a time, one per byte of a 64-bit word (the most significant in
// the lowest byte), and a value from 0 to 99999999 can be kept as eight
// packed decimal digits in 32 bits, which fit in the padding of a Node.
#ifndef BSTREE_DECIMAL_H_
#define BSTREE_DECIMAL_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little);

// Packed digits that stand for none: the value is negative or too large.
inline constexpr uint32_t kNoPackedDigits = 0xFFFFFFFF;

// The eight digits of `v` < 10^8, zero-padded, one per byte. It splits the
// number into halves, the halves into pairs and the pairs into digits, each
// step for all lanes at once by a multiplication (x * 10486 >> 20 is x / 100
// for x < 10^4, and x * 103 >> 10 is x / 10 for x < 100).
inline uint64_t eightDigits(uint32_t v) {
  const uint64_t halves = v / 10000 | static_cast<uint64_t>(v % 10000) << 32;
  const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;
  return tens | (pairs - tens * 10) << 8;
}

// `value` as eight packed decimal digits, one per nibble, or
// kNoPackedDigits when it is not from 0 to 99999999.
inline uint32_t packDigits(int32_t value) {
  if (value < 0 || value > 99999999) return kNoPackedDigits;
  uint64_t x = eightDigits(static_cast<uint32_t>(value));
  x = (x | x >> 4) & 0x00FF00FF00FF00FFULL;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFULL;
  return static_cast<uint32_t>(x | x >> 16);
}

// Writes the digits of `digits`, one per byte, less up to seven leading
// zeros, at `at` as text and returns the end. It stores eight bytes at
// once; those past the end are left blank, which keeps a ConsoleOutput's
// blank buffer blank.
inline char* appendEight(char* at, uint64_t digits) {
  static constexpr auto kBlankTop = [] {
    std::array<uint64_t, 8> fill{};  // blanks in the top n bytes
    for (std::size_t n = 1; n < fill.size(); ++n) {
      fill[n] = fill[n - 1] >> 8 | 0x2000000000000000ULL;
    }
    return fill;
  }();
  const auto zeros = static_cast<std::size_t>(
      std::countr_zero(digits | uint64_t{1} << 56) / 8);
  const uint64_t text =
      (digits + 0x3030303030303030ULL) >> (8 * zeros) | kBlankTop[zeros];
  std::memcpy(at, &text, sizeof text);
  return at + sizeof text - zeros;
}

// Writes the value that packDigits() packed into `packed`; needs 8 bytes.
inline char* appendPacked(char* at, uint32_t packed) {
  uint64_t x = packed;
  x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
  x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
  return appendEight(at, x);
}

// Writes `value` in decimal at `at` and returns the end; needs 11 bytes.
inline char* appendDecimal(char* at, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  if (value < 0) {
    *at++ = '-';
    v = 0 - v;  // the magnitude, even of the most negative value
  }
  if (v > 99999999) {
    // Ten digits at most: the first one or two, then eight more in full.
    const uint32_t top = v / 100000000;
    if (top >= 10) *at++ = static_cast<char>('0' + top / 10);
    *at++ = static_cast<char>('0' + top % 10);
    const uint64_t text = eightDigits(v % 100000000) + 0x3030303030303030ULL;
    std::memcpy(at, &text, sizeof text);
    return at + sizeof text;
  }
  return appendEight(at, eightDigits(v));
}

#endif  // BSTREE_DECIMAL_H_
