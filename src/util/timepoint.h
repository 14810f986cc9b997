#pragma once
// Points in time that keep the UTC offset they were read with.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "veskverify/results.h"

namespace vesk {

// Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z: the unset instant.
inline constexpr int64_t kZeroTimeSeconds = -62135596800;

// The span from one instant to another: whole seconds, and nanoseconds (0 to 999999999) added
// to them, so that a negative span of half a second is -1 s and 500000000 ns.
struct Duration {
  int64_t seconds = 0;
  int32_t nanos = 0;

  static constexpr Duration ofSeconds(int64_t s) { return Duration{s, 0}; }
  auto operator<=>(const Duration&) const = default;
};

struct Time {
  int64_t seconds = kZeroTimeSeconds;  // the instant, in UTC seconds since the Unix epoch
  int32_t nanos = 0;                   // 0 to 999999999
  int32_t offset = 0;                  // seconds east of UTC, as written

  // True for the unset instant 0001-01-01T00:00:00Z, whatever offset it carries.
  bool isZero() const { return seconds == kZeroTimeSeconds && nanos == 0; }
  bool sameInstant(const Time& o) const { return seconds == o.seconds && nanos == o.nanos; }
  // The same instant at a zero offset.
  Time utc() const { return Time{seconds, nanos, 0}; }

  // Instants in order, whatever offsets they were written with.
  std::strong_ordering compareInstant(const Time& o) const {
    if (auto c = seconds <=> o.seconds; c != 0) return c;
    return nanos <=> o.nanos;
  }
  bool before(const Time& o) const { return compareInstant(o) < 0; }
  bool after(const Time& o) const { return compareInstant(o) > 0; }
  // The span from earlier to this instant; negative when earlier is the later one. The seconds
  // stop at the ends of their range rather than wrap.
  Duration since(const Time& earlier) const;
};

// The same point in time in the result records' form, and back.
inline veskverify::Time publicTime(const Time& t) {
  return veskverify::Time{t.seconds, t.nanos, t.offset};
}
inline Time fromPublic(const veskverify::Time& t) {
  return Time{t.UnixSeconds, t.Nanos, t.OffsetSeconds};
}

// The present instant, in UTC, to the nanosecond the system clock gives.
Time nowUTC();

// Reads YYYY-MM-DD'T'hh:mm:ss[.fraction](Z|±hh:mm) with upper-case T and Z, fixed field widths
// and every field in range. Fraction digits beyond nine are accepted and truncated.
Expected<Time> parseRFC3339(std::string_view s);
// The same read without a message: true, with out set, when parseRFC3339 accepts s; false (out
// as it was) when it refuses it.
bool readRFC3339(std::string_view s, Time& out);
// The same, also telling whether s is already what appendRFC3339 writes for the value read: no
// "+00:00" or "-00:00" for "Z", and a fraction of at most nine digits without a trailing zero.
bool readRFC3339(std::string_view s, Time& out, bool& canonical);

// RFC 3339 in the offset the value carries ("Z" for a zero offset), with the seconds fraction
// written only as far as it is non-zero.
std::string formatRFC3339(const Time& t);
// The same text appended to out.
void appendRFC3339(std::string& out, const Time& t);
// The same text written to buf, which has room for kRFC3339Room bytes: its length, or 0 (nothing
// written) for a year outside 0 to 9999, or an offset or fraction out of range.
inline constexpr size_t kRFC3339Room = 40;
size_t writeRFC3339(const Time& t, char* buf);

// RFC 3339 converted to UTC with "Z"; the fraction is dropped (not rounded) when withFraction is
// false.
std::string formatRFC3339UTC(const Time& t, bool withFraction = true);

// The calendar year of the instant in the offset it carries.
int64_t yearOf(const Time& t);

// Whether that year is 0 to 9999, told from the instant alone: local time from the first second
// of the year 0 up to the first of the year 10000.
inline bool hasFourDigitYear(const Time& t) {
  constexpr int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00
  int64_t local = 0;
  if (__builtin_add_overflow(t.seconds, static_cast<int64_t>(t.offset), &local)) return false;
  return local >= kYear0 && local < kYear10000;
}

// The number of days in a month of the proleptic Gregorian calendar.
unsigned daysInMonth(int64_t year, unsigned month);

// Seconds since the Unix epoch for a civil UTC date and time (no range checks).
int64_t civilToUnix(int64_t year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s);

}  // namespace vesk
