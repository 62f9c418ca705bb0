// The decimal text of values, against std::to_chars: the packed digits a
// node keeps and the general conversion, at every width and both ends of
// the range.
#include "decimal.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

std::string expected(int32_t value) {
  std::array<char, 16> text{};
  return {text.data(),
          std::to_chars(text.data(), text.data() + text.size(), value).ptr};
}

// What appendDecimal() writes, and what it leaves in the 16 bytes after.
std::string decimal(int32_t value, std::string* after = nullptr) {
  std::array<char, 32> text{};
  text.fill('#');
  char* const end = appendDecimal(text.data(), value);
  if (after != nullptr) after->assign(end, text.data() + text.size());
  return {text.data(), end};
}

std::string packed(int32_t value) {
  std::array<char, 16> text{};
  return {text.data(), appendPacked(text.data(), packDigits(value))};
}

// Every power of ten and its neighbours, both signs, and the extremes.
std::vector<int32_t> edgeValues() {
  std::vector<int32_t> values = {0, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max()};
  for (int64_t p = 1; p <= 1000000000; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1}) {
      values.push_back(static_cast<int32_t>(v));
      values.push_back(static_cast<int32_t>(-v));
    }
  }
  return values;
}

TEST(Decimal, WritesEdgeValuesLikeToChars) {
  for (const int32_t v : edgeValues()) {
    std::string after;
    EXPECT_EQ(decimal(v, &after), expected(v));
    // The bytes stored past the end are blanks or untouched, never digits.
    EXPECT_EQ(after.find_first_not_of(" #"), std::string::npos) << v;
  }
}

TEST(Decimal, PacksExactlyTheValuesFromZeroTo99999999) {
  for (const int32_t v : edgeValues()) {
    if (v >= 0 && v <= 99999999) {
      EXPECT_NE(packDigits(v), kNoPackedDigits) << v;
      EXPECT_EQ(packed(v), expected(v));
    } else {
      EXPECT_EQ(packDigits(v), kNoPackedDigits) << v;
    }
  }
}

TEST(Decimal, AgreesWithToCharsOnRandomValues) {
  std::mt19937 random(20261221);
  for (int i = 0; i < 1000000; ++i) {
    const auto v = static_cast<int32_t>(random());
    ASSERT_EQ(decimal(v), expected(v));
    const int32_t small = v & 0x7FFFFFF;  // below 2^27: mostly packable
    if (small <= 99999999) {
      ASSERT_EQ(packed(small), expected(small));
    }
  }
}

}  // namespace
