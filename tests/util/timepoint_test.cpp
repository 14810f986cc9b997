/*
 * Pins how RFC 3339 text is read into a Time, written back and compared. Text goes through
 * parseRFC3339, which gives a value or an error with a message, or through readRFC3339, which
 * fills a Time passed in and can also tell whether the text was canonical. The Time holds the
 * instant as UTC seconds beside the offset it was written with, so formatRFC3339 can give that
 * offset back while ordering and subtraction look at the instant alone. The tests are tables
 * walked by a loop that names the row when a check fails.
 */
#include "util/timepoint.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vesk {
namespace {

// A zero offset comes back as Z, trailing zeros of the fraction go, and no more than nine digits
// are kept. The UTC form folds the offset in, minutes included: 00:30 at -05:30 is 06:00Z.
TEST(RFC3339, KeepsTheOffsetAndTrimsTheFraction) {
  struct Case {
    const char* in;
    const char* own;
    const char* utc;
  } cases[] = {
      {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00", "2024-05-01T08:00:00.5Z"},
      {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-01-01T02:00:00.500+02:00", "2024-01-01T02:00:00.5+02:00", "2024-01-01T00:00:00.5Z"},
      {"2024-02-29T23:59:59.1234567891239Z", "2024-02-29T23:59:59.123456789Z",
       "2024-02-29T23:59:59.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2000-01-01T00:30:00-05:30", "2000-01-01T00:30:00-05:30", "2000-01-01T06:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    // Has to stop the test here, because the next lines dereference the result.
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.own);
    EXPECT_EQ(formatRFC3339UTC(*t), c.utc);
  }
  // The zero time is the start of year 1, not 1970, so a default Time does not hold 0 seconds.
  EXPECT_TRUE(parseRFC3339("0001-01-01T00:00:00Z")->isZero());
  EXPECT_TRUE(Time{}.isZero());
  EXPECT_EQ(formatRFC3339(Time{}), "0001-01-01T00:00:00Z");
  // With false the fraction is cut, not rounded: .9 leaves the second at 00.
  EXPECT_EQ(formatRFC3339UTC(*parseRFC3339("2024-05-01T12:00:00.9+02:00"), false),
            "2024-05-01T10:00:00Z");
}

// The rows sit where calendar arithmetic tends to slip: one second before the epoch, the day after
// a leap day, and both ends of the four-digit years. Year 0 has 366 days, which is the gap between
// its row and that of year 1: -62167219200 + 366 * 86400 = -62135596800.
TEST(RFC3339, CountsTheInstantOnTheProlepticCalendar) {
  // Seconds since 1970-01-01T00:00:00Z, counted apart from the reader; the year 0 is a leap year.
  const std::pair<const char*, int64_t> rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T12:00:00+02:00", 1709200800},
      {"2000-03-01T00:00:00Z", 951868800},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"0000-02-29T23:59:59Z", -62167219200 + 60 * 86400 - 1},
      {"0000-03-01T00:00:00Z", -62167219200 + 60 * 86400},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& [text, seconds] : rows) {
    Time t;
    ASSERT_TRUE(readRFC3339(text, t)) << text;
    EXPECT_EQ(t.seconds, seconds) << text;
  }
}

TEST(RFC3339, TellsTextsAlreadyInCanonicalForm) {
  struct Case {
    const char* text;
    bool canonical;
  } cases[] = {
      {"2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00.5Z", true},
      {"2024-05-01T10:00:00.123456789Z", true},
      {"2024-05-01T10:00:00.5+02:00", true},
      {"2024-05-01T10:00:00-05:30", true},
      {"0000-01-01T00:00:00Z", true},
      {"2024-05-01T10:00:00.50Z", false},
      {"2024-05-01T10:00:00.0Z", false},
      {"2024-05-01T10:00:00.1234567891Z", false},
      {"2024-05-01T10:00:00+00:00", false},
      {"2024-05-01T10:00:00-00:00", false},
      {"2024-05-01T10:00:00.5-00:00", false},
      {"2024-05-01T10:00:00.000000001+00:01", true},
      {"2024-05-01T10:00:00.000000010Z", false},
  };
  for (const auto& c : cases) {
    Time t;
    // Starts as the opposite of the expected answer, so a reader that leaves the flag untouched
    // fails the row.
    bool canonical = !c.canonical;
    ASSERT_TRUE(readRFC3339(c.text, t, canonical)) << c.text;
    EXPECT_EQ(canonical, c.canonical) << c.text;
    // Canonical is what the writer gives back unchanged.
    EXPECT_EQ(formatRFC3339(t) == c.text, c.canonical) << c.text;
  }
}

// The year is judged on the clock of the value's own offset. 0000-01-01T00:00:00+14:00 is still in
// the year before in UTC, yet it counts as four digits; one second less does not.
TEST(RFC3339, TellsAFourDigitYearFromTheInstant) {
  struct Case {
    const char* text;
    int64_t shift;  // seconds added to the parsed instant
    bool fourDigits;
  } cases[] = {
      {"0000-01-01T00:00:00Z", 0, true},           {"0000-01-01T00:00:00Z", -1, false},
      {"0000-01-01T00:00:00+14:00", 0, true},      {"0000-01-01T00:00:00+14:00", -1, false},
      {"9999-12-31T23:59:59.999999999Z", 0, true}, {"9999-12-31T23:59:59Z", 1, false},
      {"9999-12-31T23:59:59-23:59", 0, true},      {"9999-12-31T23:59:59-23:59", 1, false},
      {"0001-01-01T00:00:00Z", 0, true},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    // Shifting the parsed value reaches years that four-digit text cannot spell.
    t->seconds += c.shift;
    EXPECT_EQ(hasFourDigitYear(*t), c.fourDigits) << c.text << " " << c.shift;
  }
  // Adding the offset to these seconds would overflow int64_t, so the answer has to come without
  // that sum.
  EXPECT_FALSE(hasFourDigitYear(Time{INT64_MAX, 0, 3600}));
  EXPECT_FALSE(hasFourDigitYear(Time{INT64_MIN, 0, -3600}));
}

TEST(RFC3339, RefusesEverythingElse) {
  // 0xb0 is the digit 0 with its top bit set, and '/' is the character just below '0', so both
  // catch a loose digit test. 1900 is not a leap year, being divisible by 100 but not by 400.
  const char* bad[] = {
      "2024-05-01t10:00:00Z", "2024-05-01T10:00:00z", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00",
      "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z", "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z", "2024-05-01T10:00:60Z", "2024-5-01T10:00:00Z",
      "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00+24:00",
      "2024-05-00T10:00:00Z", "", "2024-05-01T10:00:00Z ", "+2024-05-01T10:00:00Z",
      // a wrong byte at each place of the date and time, and in the zone
      "2024/05-01T10:00:00Z", "2024-05/01T10:00:00Z", "2024-05-01T10-00:00Z",
      "2024-05-01T10:00-00Z", "2024-05-01T10:00:0aZ", "2024-05-01T10:00:0/Z",
      "2O24-05-01T10:00:00Z", "2024-05-01T1\xb0:00:00Z", "2024-05-01T10:00:00.5",
      "2024-05-01T10:00:00.5x", "2024-05-01T10:00:00+0a:00", "2024-05-01T10:00:00+02:0",
      "2024-05-01T10:00:00+02:000", "2024-05-01T10:00:00+02-00", "2024-05-01T10:00:00+02:60",
      "2024-05-01T10:00:00ZZ", "2024-04-31T10:00:00Z", "1900-02-29T10:00:00Z"};
  for (const char* s : bad) {
    EXPECT_FALSE(parseRFC3339(s).ok()) << s;
    // Preset values show that a refused text leaves the caller's seconds alone.
    Time t{1, 2, 3};
    EXPECT_FALSE(readRFC3339(s, t)) << s;
    EXPECT_EQ(t.seconds, 1) << s;
  }
}

TEST(RFC3339, SaysWhyItRefuses) {
  const std::string form = "not an RFC 3339 date-time", field = "field out of range",
                    zone = "time zone offset out of range";
  // Rows with two faults fix which one is named. A text cut short is a matter of form even with
  // month 13, but once the date and time are complete, month 13 is named before a stray x after
  // them.
  const std::pair<std::string, std::string> rows[] = {
      {"2024-05-01 10:00:00Z", form},       {"2024-05-01T10:00:00", form},
      {"2024-13-01T10:00:0", form},         {"2024-05-01T10:00:00.Z", form},
      {"2024-05-01T10:00:00Z ", form},      {"2024-05-01T10:00:00+0200", form},
      {"2024-05-01T10:00:00+02:00 ", form}, {"2024-05-01T10:00:00+2a:00", form},
      {"2024-13-01T00:00:00Z", field},      {"2024-02-30T00:00:00Z", field},
      {"2024-05-01T24:00:00Z", field},      {"2024-13-01T10:00:00x", field},
      {"2024-05-01T10:00:00+24:00", zone},  {"2024-05-01T10:00:00-23:60", zone},
      {"2024-05-01T10:00:00+24:00x", zone},
  };
  for (const auto& [text, why] : rows) {
    auto t = parseRFC3339(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error().message(), "parsing time \"" + text + "\": " + why);
  }
}

// Instants are ordered and subtracted whatever offsets they were written with.
TEST(Time, OrdersAndSubtractsInstantsAcrossOffsets) {
  auto at = [](std::string_view s) { return parseRFC3339(s).value(); };
  struct Case {
    std::string_view later, earlier;
    Duration span;  // later - earlier, worked out by hand
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z", {0, 0}},
      // 12:00+02:00 is 10:00Z.
      {"2026-03-01T12:00:00+02:00", "2026-03-01T09:59:59.25Z", {0, 750000000}},
      {"2026-03-02T10:00:00.5Z", "2026-03-01T10:00:00Z", {86400, 500000000}},
      // Half a second before: -1 s and 500000000 ns.
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00.5Z", {-1, 500000000}},
      // 2024 is a leap year: 366 days.
      {"2025-01-01T00:00:00Z", "2024-01-01T00:00:00Z", {366 * 86400, 0}},
      {"9999-12-31T23:59:59.999999999Z", "0000-01-01T00:00:00Z", {315569519999, 999999999}},
  };
  for (const Case& c : cases) {
    const Time later = at(c.later), earlier = at(c.earlier);
    EXPECT_EQ(later.since(earlier), c.span) << c.later << " - " << c.earlier;
    // The expected order follows from the sign of the span, so the row of -1 s and 500000000 ns
    // must count as below zero.
    const bool same = c.span == Duration{};
    EXPECT_EQ(earlier.before(later), c.span > Duration{}) << c.later << " - " << c.earlier;
    EXPECT_EQ(later.after(earlier), c.span > Duration{}) << c.later << " - " << c.earlier;
    EXPECT_EQ(later.compareInstant(earlier) == 0, same) << c.later << " - " << c.earlier;
  }
  // The seconds stop at the ends of their range.
  const Time far{INT64_MAX, 0, 0}, near{-10, 0, 0};
  // The true gap is INT64_MAX + 10 seconds; the nanoseconds go to their own end too, 999999999
  // above and 0 below.
  EXPECT_EQ(far.since(near), (Duration{INT64_MAX, 999999999}));
  EXPECT_EQ(near.since(far), (Duration{INT64_MIN, 0}));
}

}  // namespace
}  // namespace vesk
