/*
 * Pins the exact results of the text helpers (quoting, UTF-8 repair, trimming, Base64, hex,
 * formatting, terminal escaping) and of error wrapping. The tests pair inputs with expected bytes,
 * many spelled as escapes so that control characters and invalid UTF-8 can be written in the
 * source. Each test stands alone; only the two sentinels are declared outside a test.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include "util/error.h"

namespace vesk {
namespace {

// Controls with a short C form use it; 01, 1F, 7F and the invalid byte FF become \x and two
// digits. U+2028 is escaped although it is valid, while é passes unchanged. The bytes EF BF BD are
// a genuine U+FFFD in the input, so they must not be taken for a decoding failure.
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
  // The literals are split before b because a hexadecimal escape takes every hex digit after it,
  // and \xfeb would be one escape.
  EXPECT_EQ(toValidUTF8("a\xff\xfe"
                        "b"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
  EXPECT_EQ(toValidUTF8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");  // truncated sequence
  // These three bytes would decode to U+D800, which UTF-8 forbids; each is replaced separately.
  EXPECT_EQ(toValidUTF8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
  // A two-byte spelling of the slash, 0x2F, which must take one byte.
  EXPECT_EQ(toValidUTF8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\n x y \r"), "x y");
  EXPECT_EQ(trimSpace("\xc2\xa0x\xe3\x80\x80"), "x");      // U+00A0 and U+3000
  EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not white space
  EXPECT_EQ(trimSpace("  "), "");
  // An invalid byte is not white space, so trimming from the end stops at it and removes only the
  // space.
  EXPECT_EQ(trimSpace("x\xff "), "x\xff");
}

TEST(Base64, PaddedUnpaddedAndLineBreaks) {
  // Sixteen bytes are five groups of three and one byte over, hence the two padding signs.
  EXPECT_EQ(base64Encode(asBytes("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(asText(*base64Decode("YW55IGNhcm5hbCBwbGVhcw==")), "any carnal pleas");
  EXPECT_EQ(asText(*base64Decode("YW55IGNh\r\ncm5hbCBwbGVhcw==")), "any carnal pleas");
  // Padding has to match the mode: it is required by default and refused when the second argument
  // is false.
  EXPECT_FALSE(base64Decode("YW55IGNhcm5hbCBwbGVhcw"));
  EXPECT_EQ(asText(*base64Decode("YW55IGNhcm5hbCBwbGVhcw", false)), "any carnal pleas");
  EXPECT_FALSE(base64Decode("YW55IGNhcm5hbCBwbGVhcw==", false));
  // Line breaks are skipped, but a space is not.
  EXPECT_FALSE(base64Decode("YW55 IGNh"));
  // One digit carries six bits, too few for a byte.
  EXPECT_FALSE(base64Decode("Y==="));
}

TEST(Hex, BothCasesDecodeLowerEncodes) {
  EXPECT_EQ(hexEncode(*hexDecode("00FFaB")), "00ffab");
  EXPECT_FALSE(hexDecode("0"));
  EXPECT_FALSE(hexDecode("zz"));
}

// Two objects with the same text: is() must tell them apart by identity, not by comparing
// messages.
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

namespace vesk {
namespace {

// Texts are formatted with their length, so a NUL inside one does not cut the message short, and
// a precision bounds how far a buffer without a terminating NUL is read.
TEST(Format, TextsKeepTheirLengthNumbersFollowPrintf) {
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  // The smallest long long is written as a subtraction because 9223372036854775808 does not fit
  // the type before the minus sign applies.
  struct Case {
    std::string got, want;
  } cases[] = {
      {strf("(%s)", std::string("wit\0ness", 8)), std::string("(wit\0ness)", 10)},
      {strf("%s|%s|%s", std::string_view("ab"), "cd", std::string("ef")), "ab|cd|ef"},
      {strf("%.*s|%.3s", 2, unterminated, unterminated), "ab|abc"},
      {strf("[%5s][%-5s][%.1s]", "ab", std::string("cd"), std::string_view("xyz")),
       "[   ab][cd   ][x]"},
      {strf("%zu %llu %lld %d %u", size_t{7}, 18446744073709551615ULL, -9223372036854775807LL - 1,
            -5, 42u),
       "7 18446744073709551615 -9223372036854775808 -5 42"},
      {strf("%02x %04x %08x %c%c 100%%", static_cast<unsigned char>(0xab), 0x1fu, 0xdeadbeefu, '+',
            'z'),
       "ab 001f deadbeef +z 100%"},
      {strf("%04lld-%02u-%02uT%02d:%09d", 2024LL, 5u, 1u, 7, 250000000), "2024-05-01T07:250000000"},
  };
  // Comparing std::string values counts the bytes after a NUL too: the first case must be all 10
  // bytes, 8 of text and two parentheses.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The cases sit on the edges of the escaped ranges: U+009F is escaped and U+00A0 kept; U+202A,
// U+202E, U+2066 and U+2069 are escaped, while their neighbours U+2029, U+202F, U+2065 and U+206A
// are kept. In C3 followed by a parenthesis only C3 is invalid, so the parenthesis survives.
TEST(TerminalSafe, EscapesControlsBidiAndInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text, caf\u00e9 \u2028 \u00a0", "plain text, caf\u00e9 \u2028 \u00a0"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0", 4), "nul\\u0000"},
      {"\x01\x08\n\r\x1b\x1f\x7f", "\\u0001\\u0008\\u000a\\u000d\\u001b\\u001f\\u007f"},
      {"\u0080\u009f\u00a0", "\\u0080\\u009f\u00a0"},
      {"\u2029\u202a\u202e\u202f", "\u2029\\u202a\\u202e\u202f"},
      {"\u2065\u2066\u2069\u206a", "\u2065\\u2066\\u2069\u206a"},
      {"\xff\xc3(\xed\xa0\x80", "\\xff\\xc3(\\xed\\xa0\\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vesk
