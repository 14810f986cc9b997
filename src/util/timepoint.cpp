/*
 * Reads RFC 3339 date-times into a UTC instant with the offset it was written in, and writes such
 * values back as text. The offset is subtracted from the local time on reading and added again
 * before the instant is split into calendar fields. A single reader serves both the calls that
 * give an error message and those that only tell success. Appending tries a fixed buffer first and
 * falls back to general string formatting for values the buffer writer refuses. Dates pass through
 * a day count whose years start in March, which puts the leap day last.
 */
#include "util/timepoint.h"

#include <chrono>

#include "util/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

Time nowUTC() {
  // The clock is read once, so that the seconds and the fraction belong to the same moment.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return Time{seconds.count(), static_cast<int32_t>(nanos.count()), 0};
}

// Subtracts with a borrow, keeping nanos at 0 or more: 5.2 s since 3.7 s gives n = -500000000,
// which becomes 500000000 with a borrow of 1, so 1 s and 500000000 ns.
Duration Time::since(const Time& earlier) const {
  int32_t n = nanos - earlier.nanos;
  int64_t borrow = 0;
  if (n < 0) {
    n += 1000000000;
    borrow = 1;
  }
  int64_t s = 0;
  // The borrow can overflow by itself, when the first difference is already INT64_MIN. Comparing
  // the seconds then tells which end of the range to stop at.
  if (__builtin_sub_overflow(seconds, earlier.seconds, &s) ||
      __builtin_sub_overflow(s, borrow, &s)) {
    return seconds < earlier.seconds ? Duration{INT64_MIN, 0} : Duration{INT64_MAX, 999999999};
  }
  return Duration{s, n};
}
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 falls in
  // era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before a month counted from March: April is month 1, and (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// The inverse of daysFromCivil, with the time of day split off first.
Civil civilFromUnix(int64_t secs) {
  // Rounds down before the epoch too: -1 gives day -1 and rem 86399, which is 23:59:59 on
  // 1969-12-31.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this is
  // 145999 / 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February, for which the next line adds the
  // year back.
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::string formatCivil(const Civil& c, int32_t nanos) {
  std::string out;
  if (c.year < 0) {
    // The sign is written apart so that four digits follow it: -5 gives "-0005".
    out = strf("-%04lld", static_cast<long long>(-c.year));
  } else {
    out = strf("%04lld", static_cast<long long>(c.year));
  }
  out += strf("-%02u-%02uT%02u:%02u:%02u", c.month, c.day, c.hour, c.minute, c.second);
  if (nanos != 0) {
    // Leading zeros are needed for place value: 50000000 ns is "050000000", trimmed to "05".
    std::string frac = strf("%09d", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

}  // namespace

// The month must be 1 to 12, as it indexes the table directly.
unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

int64_t civilToUnix(int64_t year, unsigned month, unsigned day, unsigned h, unsigned m,
                    unsigned s) {
  return daysFromCivil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
}

namespace {

// Why a text is not a date-time, in the order the checks find it.
enum class TimeFault { kNone, kForm, kField, kZone };

// Reads s into out (left as it was on a fault), and tells whether s is already the text the
// writer gives for the value: a fraction of at most nine digits without a trailing zero, and "Z"
// for a zero offset.
TimeFault readTime(std::string_view s, Time& out, bool& canonical) {
  constexpr TimeFault kForm = TimeFault::kForm;
  // Nineteen bytes and a "Z" are the shortest form. This check also covers the 16-byte load and
  // the read of s[19] below.
  if (s.size() < 20) return kForm;
  // The date and the time of day, YYYY-MM-DDThh:mm:ss: each byte taken from its place in the
  // pattern gives a digit's value (at most 9) or, for a separator, zero.
  unsigned char d[19];
#if defined(__SSE2__)
  const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>("0000-00-00T00:00"));
  const __m128i most = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
      "\x09\x09\x09\x09\x00\x09\x09\x00\x09\x09\x00\x09\x09\x00\x09\x09"));
  const __m128i v =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data())), pattern);
  // A byte is within its limit exactly when the unsigned maximum of the two equals the limit.
  // Characters below the pattern's wrap to large values and fail as well.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, most), most)) != 0xFFFF) return kForm;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  for (size_t i = 16; i < 19; ++i) {
    d[i] = static_cast<unsigned char>(s[i] - "0000-00-00T00:00:00"[i]);
  }
  if (d[16] != 0 || d[17] > 9 || d[18] > 9) return kForm;
#else
  constexpr char kPattern[] = "0000-00-00T00:00:00";
  for (size_t i = 0; i < 19; ++i) {
    // A character below the pattern's wraps around: "/" minus "0" is 255, so one upper limit is
    // enough.
    d[i] = static_cast<unsigned char>(s[i] - kPattern[i]);
    const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (d[i] > (separator ? 0 : 9)) return kForm;
  }
#endif
  const unsigned y = d[0] * 1000u + d[1] * 100u + d[2] * 10u + d[3];
  const unsigned mo = d[5] * 10u + d[6], day = d[8] * 10u + d[9];
  const unsigned h = d[11] * 10u + d[12], mi = d[14] * 10u + d[15], se = d[17] * 10u + d[18];
  // The month is tested before daysInMonth uses it as an index. A leap second, 60, is refused.
  if (mo < 1 || mo > 12 || day < 1 || day > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) {
    return TimeFault::kField;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  bool trimmed = true;
  if (s[pos] == '.') {
    const size_t start = ++pos;
    // The first digit is worth 100000000 ns. After nine digits scale is 0, so further digits are
    // read but add nothing.
    int scale = 100000000;
    for (; pos < s.size(); ++pos) {
      const unsigned digit = static_cast<unsigned char>(s[pos]) - unsigned{'0'};
      if (digit > 9) break;
      nanos += static_cast<int32_t>(digit) * scale;
      scale /= 10;
    }
    if (pos == start) return kForm;
    trimmed = pos - start <= 9 && s[pos - 1] != '0';
  }
  int32_t offset = 0;
  const size_t left = s.size() - pos;
  if (left >= 6 && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    unsigned z[4];
    for (size_t i = 0; i < 4; ++i) {
      // i / 2 steps over the colon: the four digits are at 1, 2, 4 and 5 after the sign.
      z[i] = static_cast<unsigned char>(s[pos + 1 + i + i / 2]) - unsigned{'0'};
      if (z[i] > 9) return kForm;
    }
    const unsigned oh = z[0] * 10 + z[1], om = z[2] * 10 + z[3];
    // An offset out of range is named as such even with text after it.
    if (oh > 23 || om > 59) return TimeFault::kZone;
    if (left != 6) return kForm;
    offset = static_cast<int32_t>(oh * 3600 + om * 60);
    if (s[pos] == '-') offset = -offset;
  } else if (left != 1 || s[pos] != 'Z') {
    return kForm;
  }
  // 12:00 at +02:00 is 10:00 UTC. out is written only from here on, after the last check.
  out.seconds = civilToUnix(y, mo, day, h, mi, se) - offset;
  out.nanos = nanos;
  out.offset = offset;
  // "+00:00" also gives offset 0, but the writer would put "Z", so it is not canonical.
  canonical = trimmed && (offset != 0 || s[pos] == 'Z');
  return TimeFault::kNone;
}

}  // namespace

bool readRFC3339(std::string_view s, Time& out, bool& canonical) {
  return readTime(s, out, canonical) == TimeFault::kNone;
}

bool readRFC3339(std::string_view s, Time& out) {
  bool canonical = false;
  return readRFC3339(s, out, canonical);
}

Expected<Time> parseRFC3339(std::string_view s) {
  Time t;
  bool canonical = false;
  switch (readTime(s, t, canonical)) {
    case TimeFault::kNone:
      return t;
    case TimeFault::kField:
      // quote turns control bytes and invalid UTF-8 in the input into escapes for the message.
      return Error(strf("parsing time %s: field out of range", quote(s)));
    case TimeFault::kZone:
      return Error(strf("parsing time %s: time zone offset out of range", quote(s)));
    default:
      return Error(strf("parsing time %s: not an RFC 3339 date-time", quote(s)));
  }
}

std::string formatRFC3339(const Time& t) {
  std::string out = formatCivil(civilFromUnix(t.seconds + t.offset), t.nanos);
  if (t.offset == 0) return out + "Z";
  int32_t off = t.offset < 0 ? -t.offset : t.offset;
  // The sign is split off first, so both parts divide as positive numbers: -5400 gives "-01:30".
  out += strf("%c%02d:%02d", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return out;
}

size_t writeRFC3339(const Time& t, char* buf) {
  const Civil c = civilFromUnix(t.seconds + t.offset);
  // Below 360000 s, or 100 hours, the offset hour fits two digits. The longest text is then 19 +
  // 10 + 6 = 35 bytes. No NUL is added.
  if (c.year < 0 || c.year > 9999 || t.offset <= -360000 || t.offset >= 360000 || t.nanos < 0 ||
      t.nanos > 999999999) {
    return 0;
  }
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  const auto y = static_cast<unsigned>(c.year);
  two(buf, y / 100);
  two(buf + 2, y % 100);
  buf[4] = '-';
  two(buf + 5, c.month);
  buf[7] = '-';
  two(buf + 8, c.day);
  buf[10] = 'T';
  two(buf + 11, c.hour);
  buf[13] = ':';
  two(buf + 14, c.minute);
  buf[16] = ':';
  two(buf + 17, c.second);
  size_t n = 19;
  if (t.nanos != 0) {
    buf[n++] = '.';
    unsigned v = static_cast<unsigned>(t.nanos);
    char frac[9];
    // Fills from the last digit back; as nanos is not zero here, the trimming below stops at a
    // digit.
    for (int i = 8; i >= 0; --i, v /= 10) frac[i] = static_cast<char>('0' + v % 10);
    int len = 9;
    while (frac[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) buf[n++] = frac[i];
  }
  if (t.offset == 0) {
    buf[n++] = 'Z';
  } else {
    const int32_t off = t.offset < 0 ? -t.offset : t.offset;
    buf[n++] = t.offset < 0 ? '-' : '+';
    two(buf + n, static_cast<unsigned>(off / 3600));
    buf[n + 2] = ':';
    two(buf + n + 3, static_cast<unsigned>(off / 60 % 60));
    n += 5;
  }
  return n;
}

void appendRFC3339(std::string& out, const Time& t) {
  char buf[kRFC3339Room];
  // 0 means the value was refused, such as a year above 9999, which formatRFC3339 can still write.
  if (const size_t n = writeRFC3339(t, buf)) {
    out.append(buf, n);
  } else {
    out += formatRFC3339(t);
  }
}

std::string formatRFC3339UTC(const Time& t, bool withFraction) {
  // The seconds are already UTC, so the offset is left out.
  return formatCivil(civilFromUnix(t.seconds), withFraction ? t.nanos : 0) + "Z";
}

int64_t yearOf(const Time& t) {
  // The offset can change the year: 2024-12-31T23:30:00Z carried at +01:00 is in 2025.
  return civilFromUnix(t.seconds + t.offset).year;
}

}  // namespace vesk
