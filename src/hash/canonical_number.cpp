#include "hash/canonical_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/text.h"

namespace vesk::hash {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Error invalidNumber(std::string_view s) {
  return Error(strf("hash: invalid JSON number %s", quote(s)));
}

Error exponentExceeds(std::string_view s) {
  return Error(strf("hash: JSON number %s exponent exceeds %lld", quote(s),
                    static_cast<long long>(maxJSONExp)));
}

// The digit string of the significand M: the integer digits followed by the fraction digits,
// read as one string without concatenating them.
struct Digits {
  std::string_view head, tail;

  size_t size() const { return head.size() + tail.size(); }
  char at(size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
  // Appends the digits at positions [from, to).
  void append(std::string& out, size_t from, size_t to) const {
    if (from < head.size()) {
      out.append(head.substr(from, std::min(to, head.size()) - from));
      from = head.size();
    }
    if (to > from) out.append(tail.substr(from - head.size(), to - from));
  }
  // The first position in [from, to) holding a non-zero digit, or to.
  size_t firstNonZero(size_t from, size_t to) const {
    while (from < to && at(from) == '0') ++from;
    return from;
  }
  // One past the last position in [from, to) holding a non-zero digit, or from.
  size_t endOfNonZero(size_t from, size_t to) const {
    while (to > from && at(to - 1) == '0') --to;
    return to;
  }
};

}  // namespace

std::string_view trimLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

void signedInt(std::string& out, bool neg, std::string_view digits) {
  if (digits.empty() || digits == "0") {
    out.push_back('0');
    return;
  }
  if (neg) out.push_back('-');
  out.append(digits);
}

Expected<size_t> scanJSONSign(std::string_view s, parsedJSONNumber& n) {
  if (s.empty()) return Error("hash: empty JSON number");
  if (s[0] != '-') return size_t{0};
  if (s.size() == 1) return invalidNumber(s);
  n.neg = true;
  return size_t{1};
}

Expected<size_t> parseJSONIntDigits(std::string_view s, size_t pos, parsedJSONNumber& n) {
  if (pos >= s.size() || !isDigit(s[pos])) return invalidNumber(s);
  if (s[pos] == '0') {
    if (pos + 1 < s.size() && isDigit(s[pos + 1])) return invalidNumber(s);
    n.intDigits = s.substr(pos, 1);
    return pos + 1;
  }
  size_t end = pos;
  while (end < s.size() && isDigit(s[end])) ++end;
  n.intDigits = s.substr(pos, end - pos);
  return end;
}

Expected<size_t> parseJSONFracDigits(std::string_view s, size_t pos, parsedJSONNumber& n) {
  if (pos >= s.size() || s[pos] != '.') return pos;
  size_t start = pos + 1;
  size_t end = start;
  while (end < s.size() && isDigit(s[end])) ++end;
  if (end == start) return invalidNumber(s);
  n.fracDigits = s.substr(start, end - start);
  return end;
}

Expected<size_t> parseExpDigits(std::string_view s, size_t pos, int64_t& value) {
  if (pos >= s.size() || !isDigit(s[pos])) return invalidNumber(s);
  value = 0;
  for (; pos < s.size() && isDigit(s[pos]); ++pos) {
    int64_t next = value * 10 + (s[pos] - '0');
    if (next > maxJSONExp) return exponentExceeds(s);
    value = next;
  }
  return pos;
}

Expected<size_t> parseJSONExponent(std::string_view s, size_t pos, parsedJSONNumber& n) {
  if (pos >= s.size() || (s[pos] != 'e' && s[pos] != 'E')) return pos;
  ++pos;
  bool negExp = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negExp = s[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  auto end = parseExpDigits(s, pos, value);
  if (!end) return end.error();
  n.exp = negExp ? -value : value;
  return *end;
}

Expected<parsedJSONNumber> parseJSONNumber(std::string_view s) {
  parsedJSONNumber n;
  auto pos = scanJSONSign(s, n);
  if (pos) pos = parseJSONIntDigits(s, *pos, n);
  if (pos) pos = parseJSONFracDigits(s, *pos, n);
  if (pos) pos = parseJSONExponent(s, *pos, n);
  if (!pos) return pos.error();
  if (*pos != s.size()) return invalidNumber(s);
  if (n.exp < -maxJSONExp || n.exp > maxJSONExp) return exponentExceeds(s);
  return n;
}

Status formatCanonicalInt(std::string& out, std::string_view s, const parsedJSONNumber& n,
                          int64_t adj) {
  // The significant digits: M without leading zeros, at least one digit.
  Digits sig{n.intDigits, n.fracDigits};
  if (n.intDigits == "0") {
    std::string_view rest = n.fracDigits.substr(sig.firstNonZero(1, sig.size()) - 1);
    sig = rest.empty() ? Digits{n.intDigits, {}} : Digits{rest, {}};
  }
  if (static_cast<int64_t>(sig.size()) + adj > maxJSONExp + 1) {
    return Error(strf("hash: JSON number %s expands beyond %lld digits", quote(s),
                      static_cast<long long>(maxJSONExp)));
  }
  if (sig.head == "0") {
    out.push_back('0');
    return std::nullopt;
  }
  if (n.neg) out.push_back('-');
  sig.append(out, 0, sig.size());
  out.append(static_cast<size_t>(adj), '0');
  return std::nullopt;
}

// The value is M / 10^k with k = -adj, 1 <= k <= maxJSONExp. Reducing that fraction to lowest
// terms and long-dividing gives exactly what placing the decimal point k digits from the right of
// M gives, after trimming zeros:
//
//  - The quotient of M by 10^k (the integer part) is M with its last k digits dropped, and the
//    remainder R is the number those last k digits denote. Reduction by g = gcd(M, 10^k) leaves
//    the quotient unchanged: (M/g) / (10^k/g) is the same rational number.
//  - The reduced denominator q divides 10^k, so q is 2^a 5^b with a, b <= k, and R/10^k = R'/q
//    where R' = R/g. Long division of R' by q emits the digits of the decimal expansion of R'/q
//    one by one and stops at the first zero remainder, which it reaches after max(a, b) <= k
//    digits. Each emitted digit is the next digit of the unique finite expansion of R/10^k; that
//    expansion is the k-digit string of R (left-padded with zeros), so long division emits a
//    prefix of it.
//  - The last emitted digit is not zero: emitting a zero digit turns the remainder r into 10r,
//    which is zero only when r already was, and division stops at a zero remainder before
//    emitting anything more. All digits of the k-digit string after the emitted prefix are zero,
//    since the prefix alone already equals R/10^k. So the emitted digits are the k-digit string of
//    R with its trailing zeros removed.
//  - The reduced denominator is 1 exactly when R is 0, that is when the last k digits of M are all
//    zero, and then the result is the integer part.
//
// The placement below is therefore linear in the length of M plus k, needs no division, and
// never produces more than k <= maxJSONExp fraction digits, so a non-terminating decimal cannot
// arise for a number whose adjusted exponent was accepted.
Status formatCanonicalFrac(std::string& out, std::string_view s, const parsedJSONNumber& n,
                           int64_t adj) {
  Digits m{n.intDigits, n.fracDigits};
  const int64_t k = -adj;
  const int64_t len = static_cast<int64_t>(m.size());
  // Digits of M before split form the integer part; the fraction is the digits from split on,
  // after -split zeros when M has fewer than k digits.
  const int64_t split = len - k;
  const size_t fracFrom = static_cast<size_t>(std::max<int64_t>(split, 0));
  const size_t padZeros = static_cast<size_t>(std::max<int64_t>(-split, 0));
  const size_t fracEnd = m.endOfNonZero(fracFrom, m.size());
  const size_t intEnd = fracFrom;
  const size_t intFrom = std::min(m.firstNonZero(0, intEnd), intEnd);

  if (fracEnd == fracFrom) {
    // The remainder is zero: the value is the integer part.
    std::string intPart;
    m.append(intPart, intFrom, intEnd);
    signedInt(out, n.neg, intPart);
    return std::nullopt;
  }
  if (padZeros + (fracEnd - fracFrom) > static_cast<size_t>(maxJSONExp)) {
    return Error(strf("hash: JSON number %s has a non-terminating decimal longer than %lld digits",
                      quote(s), static_cast<long long>(maxJSONExp)));
  }
  if (n.neg) out.push_back('-');
  if (intFrom == intEnd) {
    out.push_back('0');
  } else {
    m.append(out, intFrom, intEnd);
  }
  out.push_back('.');
  out.append(padZeros, '0');
  m.append(out, fracFrom, fracEnd);
  return std::nullopt;
}

Status formatCanonicalNumber(std::string& out, std::string_view s, const parsedJSONNumber& n) {
  const int64_t adj = n.exp - static_cast<int64_t>(n.fracDigits.size());
  if (adj < -maxJSONExp || adj > maxJSONExp) return exponentExceeds(s);
  if (adj >= 0) return formatCanonicalInt(out, s, n, adj);
  return formatCanonicalFrac(out, s, n, adj);
}

Status appendCanonicalJSONNumber(std::string& out, std::string_view s) {
  auto n = parseJSONNumber(s);
  if (!n) return n.error();
  const size_t mark = out.size();
  if (auto err = formatCanonicalNumber(out, s, *n)) {
    out.resize(mark);
    return err;
  }
  return std::nullopt;
}

Expected<std::string> canonicalJSONNumber(std::string_view s) {
  std::string out;
  VESK_RETURN_IF_ERROR(appendCanonicalJSONNumber(out, s));
  return out;
}

Status writeFloat(std::string& out, double value) {
  if (!std::isfinite(value)) return Error("hash: non-finite float cannot be canonicalised");
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    // Exactly representable as a 64-bit integer; negative zero becomes 0.
    out += std::to_string(static_cast<int64_t>(value));
    return std::nullopt;
  }
  // The shortest digits that read back as the same value, as d[.ddd]e±x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view expText = sci.substr(e + 1);
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The value is 0.digits x 10^(exp10 + 1): the integer part has exp10 + 1 digits.
  const int64_t intLen = static_cast<int64_t>(exp10) + 1;
  const int64_t n = static_cast<int64_t>(digits.size());
  if (neg) out.push_back('-');
  if (intLen <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-intLen), '0');
    out += digits;
  } else if (intLen >= n) {
    out += digits;
    out.append(static_cast<size_t>(intLen - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(intLen));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(intLen));
  }
  return std::nullopt;
}

}  // namespace vesk::hash
