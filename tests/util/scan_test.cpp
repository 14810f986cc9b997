// The sixteen-byte scans of string text against a plain reading of their contracts, at every
// position of the stopping byte relative to the sixteen-byte blocks.
#include "util/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vesk {
namespace {

size_t referenceStringPrefix(const std::string& s, bool& high) {
  size_t i = 0;
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) high = true;
  }
  return i;
}

size_t referenceCanonicalPrefix(const std::string& s) {
  size_t i = 0;
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool plain =
        c >= 0x20 && c <= 0x7E && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    if (c == 0x7F) plain = true;
    if (!plain) break;
  }
  return i;
}

TEST(Scan, StopsAtTheFirstSpecialByteWhereverItLies) {
  const std::string stops[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f"};
  const std::string canonicalStops[] = {"\"", "\\", "<", ">", "&", "\x01", "\x80", "\xff"};
  for (size_t len = 0; len < 50; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      std::string base(len, 'a');
      for (const auto& stop : stops) {
        std::string s = base;
        if (at < len) s[at] = stop[0];
        bool high = false;
        EXPECT_EQ(plainStringPrefix(s.data(), s.size(), high), at) << len << " " << at;
        EXPECT_FALSE(high);
      }
      for (const auto& stop : canonicalStops) {
        std::string s = base;
        if (at < len) s[at] = stop[0];
        EXPECT_EQ(canonicalPlainPrefix(s.data(), s.size()), at) << len << " " << at;
      }
    }
  }
}

TEST(Scan, ReportsHighBytesOnlyBeforeTheStop) {
  // A high byte before the quotation mark counts; one after it does not.
  for (size_t high = 0; high < 40; ++high) {
    for (size_t quote = 0; quote < 40; ++quote) {
      if (high == quote) continue;
      std::string s(40, 'x');
      s[high] = '\xc3';
      s[quote] = '"';
      bool saw = false;
      EXPECT_EQ(plainStringPrefix(s.data(), s.size(), saw), quote);
      EXPECT_EQ(saw, high < quote) << high << " " << quote;
    }
  }
}

TEST(Scan, AgreesWithAByteByByteReadingOnRandomText) {
  std::mt19937 rng(7);
  // Mostly plain text, with now and then any byte at all.
  for (int round = 0; round < 5000; ++round) {
    std::string s(rng() % 70, ' ');
    for (char& c : s) c = rng() % 40 == 0 ? static_cast<char>(rng() % 256) : 'a' + rng() % 26;
    bool high = false, refHigh = false;
    EXPECT_EQ(plainStringPrefix(s.data(), s.size(), high), referenceStringPrefix(s, refHigh));
    EXPECT_EQ(high, refHigh);
    EXPECT_EQ(canonicalPlainPrefix(s.data(), s.size()), referenceCanonicalPrefix(s));
  }
}

}  // namespace
}  // namespace vesk
