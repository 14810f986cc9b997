/*
 * Checks that numbers equal in value get one canonical text, written without an exponent, and that
 * input too large to expand is refused. Decimal texts are split into sign, digits and exponent,
 * then written out in positional form; doubles take a separate path through their shortest
 * round-trip digits. Limits are tested on both sides, because accepting or refusing one digit more
 * would change which numbers can be hashed.
 */
#include "hash/canonical_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/text.h"

namespace vesk::hash {
namespace {

// Error messages quote the complete input, however long, so these helpers take the same text that
// was passed to the function under test.
std::string invalid(std::string_view s) {
  return "hash: invalid JSON number " + quote(s);
}
std::string exponentExceeds(std::string_view s) {
  return "hash: JSON number " + quote(s) + " exponent exceeds 100000";
}
std::string expandsBeyond(std::string_view s) {
  return "hash: JSON number " + quote(s) + " expands beyond 100000 digits";
}

TEST(CanonicalNumber, EverySpellingOfAValueGivesOneText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"0.000", "0"},
      {"0e5", "0"},
      {"-0e-5", "0"},
      {"1.0", "1"},
      {"100e-2", "1"},
      {"0.01e2", "1"},
      {"1.50", "1.5"},
      {"1e2", "100"},
      {"1E+2", "100"},
      {"1e002", "100"},
      {"1.5e1", "15"},
      {"15.0", "15"},
      {"1500e-2", "15"},
      {"1.50e1", "15"},
      {"15e-1", "1.5"},
      {"1e-7", "0.0000001"},
      {"-12.3400e2", "-1234"},
      {"-0.05", "-0.05"},
      {"-5e-2", "-0.05"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"0.0001e4", "1"},
      {"0.00120e1", "0.012"},
      {"123.456e1", "1234.56"},
      {"123.456e-5", "0.00123456"},
      {"1e0", "1"},
      {"-1E-0", "-1"},
      {"0.5", "0.5"},
      {"10", "10"},
      {"250e-1", "25"},
      {"0e100000", "0"},
      {"0.0e-99999", "0"},
  };
  // Zero loses its sign, its fraction and its exponent. Elsewhere the point is shifted and surplus
  // zeros are dropped: 0.00120e1 becomes 0.0120 and then 0.012. Integers past the 64-bit ranges
  // keep every digit, so the value cannot have gone through a machine integer or a double.
  for (const auto& c : cases) {
    auto got = canonicalJSONNumber(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(CanonicalNumber, RefusesTextOutsideTheNumberGrammar) {
  EXPECT_EQ(canonicalJSONNumber("").error().message(), "hash: empty JSON number");
  // White space is not trimmed, a point needs digits on both sides, and a leading zero may not be
  // followed by another digit. The last entry is a full-width digit one, which is not an ASCII
  // digit.
  const char* bad[] = {"-",   "+1",  "01",    "-01", "00",       ".5",   "1.",    "1.e5",
                       "1e",  "1e+", "1e5.0", "NaN", "Infinity", " 1",   "1 ",    "--1",
                       "1e-", "0x1", "1.5.5", "-.5", "1e5e5",    "\xff", "1_000", "１"};
  for (const char* s : bad) {
    auto got = canonicalJSONNumber(s);
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error().message(), invalid(s)) << s;
  }
}

TEST(CanonicalNumber, BoundsExponentsAndDigits) {
  const std::string zeros(100000, '0');
  // Accepted at the limits.
  EXPECT_EQ(*canonicalJSONNumber("1e100000"), "1" + zeros);
  EXPECT_EQ(*canonicalJSONNumber("1e-100000"), "0." + std::string(99999, '0') + "1");
  EXPECT_EQ(*canonicalJSONNumber("-1e-100000"), "-0." + std::string(99999, '0') + "1");
  // Written out without an exponent, the same bound holds: 100001 digits pass.
  const std::string digits100001 = "9" + std::string(100000, '9');
  EXPECT_EQ(*canonicalJSONNumber(digits100001), digits100001);

  // The exponent that is bounded is the written one less the number of fraction digits. So
  // 1.5e-100000 counts as -100001 and is refused. Zeros in the fraction count as well: 1.0
  // followed by 100000 more zeros has 100001 fraction digits and is refused, although its value is
  // 1.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"10e100000", expandsBeyond("10e100000")},
      {"1" + std::string(100001, '0'), expandsBeyond("1" + std::string(100001, '0'))},
      {"1e100001", exponentExceeds("1e100001")},
      {"1e-100001", exponentExceeds("1e-100001")},
      {"1e+999999999999999999999", exponentExceeds("1e+999999999999999999999")},
      {"1.5e-100000", exponentExceeds("1.5e-100000")},
      {"1.0" + zeros, exponentExceeds("1.0" + zeros)},
      // A bad exponent is refused while it is read, before later garbage is looked at.
      {"1e100001x", exponentExceeds("1e100001x")},
  };
  for (const auto& c : cases) {
    auto got = canonicalJSONNumber(c.in);
    // Some inputs are over 100000 characters long, so failure output shows only their start.
    ASSERT_FALSE(got.ok()) << c.in.substr(0, 40);
    EXPECT_EQ(got.error().message(), c.want) << c.in.substr(0, 40);
  }
}

TEST(CanonicalNumber, DigitBoundAppliesOnlyToIntegerResultsFromNonNegativeExponents) {
  const std::string digits(200000, '7');
  // With a fraction digit the combined exponent is -1, and the digit bound is not applied. That
  // holds even for .0, where the result is the same integer that is refused when written without a
  // fraction in the last check.
  EXPECT_EQ(*canonicalJSONNumber(digits + ".5"), digits + ".5");
  EXPECT_EQ(*canonicalJSONNumber(digits + ".0"), digits);
  EXPECT_EQ(*canonicalJSONNumber("-" + digits + ".50"), "-" + digits + ".5");
  EXPECT_EQ(canonicalJSONNumber(digits).error().message(), expandsBeyond(digits));
}

TEST(CanonicalNumber, HostileTextsFailFastOrStayBounded) {
  // An exponent with a million leading zeros is still the exponent 1.
  EXPECT_EQ(*canonicalJSONNumber("1e" + std::string(1 << 20, '0') + "1"), "10");
  // A four-mebibyte exponent, integer or fraction is refused without expanding it.
  const std::string huge(4 << 20, '9');
  // The three refusals reach different limits: the exponent's own value, the digits of an integer,
  // and a combined exponent of -4194304 from the fraction's length.
  EXPECT_EQ(canonicalJSONNumber("1e" + huge).error().message(), exponentExceeds("1e" + huge));
  EXPECT_EQ(canonicalJSONNumber("-" + huge).error().message(), expandsBeyond("-" + huge));
  EXPECT_EQ(canonicalJSONNumber("0." + huge).error().message(), exponentExceeds("0." + huge));
  // A long integer part with a short fraction is written out in full.
  auto big = canonicalJSONNumber(huge + ".25e1");
  ASSERT_TRUE(big.ok());
  // Multiplying by ten moves the 2 in front of the point, so the digits of huge are followed by
  // the three characters 2.5.
  EXPECT_EQ(big->size(), huge.size() + 3);
  EXPECT_EQ(big->substr(big->size() - 4), "92.5");
}

TEST(CanonicalNumber, ParserSplitsTheText) {
  auto n = parseJSONNumber("-12.3400e-2");
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE(n->neg);
  EXPECT_EQ(n->intDigits, "12");
  // The parts are kept as written: the trailing zeros stay, and the exponent is not yet reduced by
  // the four fraction digits.
  EXPECT_EQ(n->fracDigits, "3400");
  EXPECT_EQ(n->exp, -2);

  auto plain = parseJSONNumber("0");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->neg);
  EXPECT_EQ(plain->intDigits, "0");
  EXPECT_EQ(plain->fracDigits, "");
  EXPECT_EQ(plain->exp, 0);

  int64_t v = 0;
  // Reading starts at index 1, just after the e, and the result is the index past the last digit,
  // here the length of the text. Leading zeros do not count toward the value.
  auto end = parseExpDigits("e00100000", 1, v);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 9u);
  EXPECT_EQ(v, 100000);
}

TEST(CanonicalNumber, FormatterHelpers) {
  EXPECT_EQ(trimLeadingZeros("000"), "0");
  EXPECT_EQ(trimLeadingZeros("0012"), "12");
  EXPECT_EQ(trimLeadingZeros("7"), "7");
  std::string out;
  // Each call appends to the same string, giving 0, -12 and 3 in turn. The minus sign is dropped
  // for zero, which keeps a negative zero from having a text of its own.
  signedInt(out, true, "0");
  signedInt(out, true, "12");
  signedInt(out, false, "3");
  EXPECT_EQ(out, "0-123");
}

std::string floatText(double v) {
  std::string out;
  auto err = writeFloat(out, v);
  EXPECT_FALSE(err) << err->message();
  return out;
}

TEST(CanonicalFloat, ShortestRoundTripDigitsInPositionalForm) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {0.0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {std::ldexp(1.0, 60), "1152921504606847000"},
      {123456789012345.0, "123456789012345"},
      {-999999999999999.0, "-999999999999999"},
      {1e15, "1000000000000000"},
      {1000000000000002.0, "1000000000000002"},
      {0.30000000000000004, "0.30000000000000004"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  // The float 0.1 widened to double is a different double from 0.1, so it needs more digits. The
  // smallest and largest doubles show that no exponent is used at either end: 323 zeros after the
  // point before the 5, and 309 digits in all.
  for (const auto& c : cases) EXPECT_EQ(floatText(c.in), c.want) << c.want;
}

TEST(CanonicalFloat, RefusesNonFiniteValues) {
  for (double v :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    // Starts with content to show that a refusal appends nothing to what the caller has already
    // written.
    std::string out = "x";
    auto err = writeFloat(out, v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "hash: non-finite float cannot be canonicalised");
    EXPECT_EQ(out, "x");
  }
}

}  // namespace
}  // namespace vesk::hash
