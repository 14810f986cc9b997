#include "util/text.h"

#include <gtest/gtest.h>

#include "util/error.h"

namespace vesk {
namespace {

TEST(Quote, EscapesLikeTheMessageFormat) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(UTF8, ReplacesEachInvalidByte) {
  EXPECT_EQ(toValidUTF8("a\xff\xfe"
                        "b"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
  EXPECT_EQ(toValidUTF8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");  // truncated sequence
  EXPECT_EQ(toValidUTF8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
  EXPECT_EQ(toValidUTF8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\n x y \r"), "x y");
  EXPECT_EQ(trimSpace("\xc2\xa0x\xe3\x80\x80"), "x");      // U+00A0 and U+3000
  EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not white space
  EXPECT_EQ(trimSpace("  "), "");
  EXPECT_EQ(trimSpace("x\xff "), "x\xff");
}

TEST(Base64, PaddedUnpaddedAndLineBreaks) {
  EXPECT_EQ(base64Encode(asBytes("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(asText(*base64Decode("YW55IGNhcm5hbCBwbGVhcw==")), "any carnal pleas");
  EXPECT_EQ(asText(*base64Decode("YW55IGNh\r\ncm5hbCBwbGVhcw==")), "any carnal pleas");
  EXPECT_FALSE(base64Decode("YW55IGNhcm5hbCBwbGVhcw"));
  EXPECT_EQ(asText(*base64Decode("YW55IGNhcm5hbCBwbGVhcw", false)), "any carnal pleas");
  EXPECT_FALSE(base64Decode("YW55IGNhcm5hbCBwbGVhcw==", false));
  EXPECT_FALSE(base64Decode("YW55 IGNh"));
  EXPECT_FALSE(base64Decode("Y==="));
}

TEST(Hex, BothCasesDecodeLowerEncodes) {
  EXPECT_EQ(hexEncode(*hexDecode("00FFaB")), "00ffab");
  EXPECT_FALSE(hexDecode("0"));
  EXPECT_FALSE(hexDecode("zz"));
}

const Sentinel kOne{"verifier: one"};
const Sentinel kTwin{"verifier: one"};

TEST(Error, WrappingKeepsSentinelsDistinct) {
  Error e = wrapf(kOne, "line 3: bad").withContext("outer");
  EXPECT_EQ(e.message(), "outer: verifier: one: line 3: bad");
  EXPECT_TRUE(e.is(kOne));
  EXPECT_FALSE(e.is(kTwin));
}

}  // namespace
}  // namespace vesk
