// The integer texts record fields accept, at and past the bounds of their types.
#include "json/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::json {
namespace {

TEST(IntegerTexts, UnsignedAtAndPastTheBounds) {
  const std::pair<std::string, std::optional<uint64_t>> rows[] = {
      {"0", 0},
      {"9", 9},
      {"1234567890123456789", 1234567890123456789u},
      {"9999999999999999999", 9999999999999999999u},
      {"10000000000000000000", 10000000000000000000u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1a", std::nullopt},
      {"1/", std::nullopt},
      {"1:", std::nullopt},
      {"1844674407370955161a", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parseUint64(text), want) << text;
}

TEST(IntegerTexts, SignedAtAndPastTheBounds) {
  const std::pair<std::string, std::optional<int64_t>> rows[] = {
      {"0", 0},
      {"-0", 0},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parseInt64(text), want) << text;
}

}  // namespace
}  // namespace vesk::json
