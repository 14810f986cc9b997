/*
 * Decodes DER from a byte view and refuses lengths, tags and values that have a shorter form.
 * Reader::next parses one identifier and length without moving; the read functions build on it and
 * advance the view only once the element is accepted. Most typed reads add a contents decoder and
 * work on a copy of the cursor, which replaces the original on success. Nested contents are read
 * through child readers that carry a depth count, checked against kMaxDepth before each is made.
 */
#include "der/reader.h"

#include <limits>

#include "util/timepoint.h"

namespace vesk::der {

const Sentinel ErrDER{"der"};

namespace {

Error fail(const std::string& what) {
  return wrapf(ErrDER, what);
}

// Null for a number without a name here, which tagName then prints as "[UNIVERSAL n]".
const char* universalName(uint32_t n) {
  switch (n) {
    case 1:
      return "BOOLEAN";
    case 2:
      return "INTEGER";
    case 3:
      return "BIT STRING";
    case 4:
      return "OCTET STRING";
    case 5:
      return "NULL";
    case 6:
      return "OBJECT IDENTIFIER";
    case 10:
      return "ENUMERATED";
    case 12:
      return "UTF8String";
    case 16:
      return "SEQUENCE";
    case 17:
      return "SET";
    case 19:
      return "PrintableString";
    case 22:
      return "IA5String";
    case 23:
      return "UTCTime";
    case 24:
      return "GeneralizedTime";
    default:
      return nullptr;
  }
}

// Whether a universal type must be constructed (true), must be primitive (false), or is not one
// we know (nullopt). DER encodes every string type primitive.
std::optional<bool> universalConstructed(uint32_t n) {
  switch (n) {
    case 8:   // EXTERNAL
    case 11:  // EMBEDDED PDV
    case 16:  // SEQUENCE
    case 17:  // SET
    case 29:  // CHARACTER STRING
      return true;
    default:
      // The other numbers from 1 to 30 must be primitive; for numbers above 30, nullopt makes
      // next() skip the check of the form.
      if (n >= 1 && n <= 30) return false;
      return std::nullopt;
  }
}

}  // namespace

std::string tagName(const Tag& t) {
  switch (t.cls) {
    case Class::Universal:
      if (const char* n = universalName(t.number)) return n;
      return strf("[UNIVERSAL %u]", t.number);
    case Class::Application:
      return strf("[APPLICATION %u]", t.number);
    case Class::ContextSpecific:
      return strf("[%u]", t.number);
    case Class::Private:
      return strf("[PRIVATE %u]", t.number);
  }
  return "?";
}

RawValue RawValue::of(const Element& e) {
  RawValue v;
  v.tag = e.tag;
  v.encoding.assign(e.encoding.begin(), e.encoding.end());
  // Stored as an offset and not as a view, so contents() stays right when the record is copied or
  // moved.
  v.headerLength = e.encoding.size() - e.contents.size();
  return v;
}

// Writes all 8 bytes, then drops leading bytes that only repeat the sign, keeping at least one.
// 128 ends as 00 80, since without the 00 it would read as negative; -1 ends as the single byte
// FF.
Integer Integer::of(int64_t v) {
  Bytes b;
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  size_t start = 0;
  while (start + 1 < b.size() && ((b[start] == 0x00 && !(b[start + 1] & 0x80)) ||
                                  (b[start] == 0xFF && (b[start + 1] & 0x80)))) {
    ++start;
  }
  return Integer{Bytes(b.begin() + static_cast<ptrdiff_t>(start), b.end())};
}

std::optional<int64_t> Integer::toInt64() const {
  // Relies on minimal contents: a minimal form of 9 or more bytes is out of range for 64 bits.
  if (bytes.empty() || bytes.size() > 8) return std::nullopt;
  // Starting from all ones extends the sign: the bytes FF 7F give -129, not 65407.
  uint64_t v = negative() ? ~uint64_t{0} : 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

std::string ObjectIdentifier::dotted() const {
  std::string out;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(arcs[i]);
  }
  return out;
}

// The nanosecond field is left out, so times within the same second give the same result.
int64_t GeneralizedTime::unixSeconds() const {
  return civilToUnix(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                     static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                     static_cast<unsigned>(second));
}

Expected<Integer> parseInteger(std::span<const uint8_t> c) {
  if (c.empty()) return fail("INTEGER has no contents");
  // A first byte that only repeats the sign bit of the second is redundant: 00 7F is refused,
  // while 00 80 (128) needs its 00.
  if (c.size() > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)))) {
    return fail("INTEGER is not minimally encoded");
  }
  return Integer{Bytes(c.begin(), c.end())};
}

Expected<bool> parseBoolean(std::span<const uint8_t> c) {
  if (c.size() != 1) return fail(strf("BOOLEAN has %zu content bytes, not 1", c.size()));
  if (c[0] == 0x00) return false;
  if (c[0] == 0xFF) return true;
  return fail(strf("BOOLEAN value 0x%02x is neither 0x00 nor 0xff", c[0]));
}

Expected<ObjectIdentifier> parseObjectIdentifier(std::span<const uint8_t> c) {
  if (c.empty()) return fail("OBJECT IDENTIFIER has no contents");
  ObjectIdentifier oid;
  size_t i = 0;
  while (i < c.size()) {
    // A leading 80 octet only adds seven zero bits, so the arc would have a shorter form.
    if (c[i] == 0x80) return fail("OBJECT IDENTIFIER arc is not minimally encoded");
    uint64_t v = 0;
    for (;;) {
      if (i >= c.size()) return fail("OBJECT IDENTIFIER ends inside an arc");
      // Checked before the shift, so that no top bits are lost when v moves up by 7.
      if (v > (std::numeric_limits<uint64_t>::max() >> 7)) {
        return fail("OBJECT IDENTIFIER arc is too large");
      }
      uint8_t b = c[i++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (oid.arcs.empty()) {
      // The first sub-identifier packs two arcs as 40 * first + second: 42 gives 1 and 2. Under a
      // first arc of 2 the second may exceed 39, so 1079 gives 2 and 999.
      uint64_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
      oid.arcs.push_back(first);
      oid.arcs.push_back(v - first * 40);
    } else {
      oid.arcs.push_back(v);
    }
  }
  return oid;
}

Expected<GeneralizedTime> parseGeneralizedTime(std::span<const uint8_t> c) {
  std::string_view s(reinterpret_cast<const char*>(c.data()), c.size());
  auto bad = [&] { return fail("GeneralizedTime " + quote(s) + " is not YYYYMMDDHHMMSS[.f]Z"); };
  // With at least 15 characters, the 14 digits below can be read without bounds checks and size -
  // 15 cannot wrap.
  if (s.size() < 15 || s.back() != 'Z') return bad();
  auto digits = [&](size_t pos, size_t n, int& out) {
    out = 0;
    for (size_t k = pos; k < pos + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      out = out * 10 + (s[k] - '0');
    }
    return true;
  };
  GeneralizedTime t;
  if (!digits(0, 4, t.year) || !digits(4, 2, t.month) || !digits(6, 2, t.day) ||
      !digits(8, 2, t.hour) || !digits(10, 2, t.minute) || !digits(12, 2, t.second)) {
    return bad();
  }
  // What stands between the seconds and the Z: for 20240102030405.25Z, 18 characters long, the 3
  // characters ".25".
  std::string_view frac = s.substr(14, s.size() - 15);
  if (!frac.empty()) {
    if (frac[0] != '.' || frac.size() < 2) return bad();
    frac.remove_prefix(1);
    for (char ch : frac) {
      if (ch < '0' || ch > '9') return bad();
    }
    if (frac.back() == '0') {
      return fail("GeneralizedTime " + quote(s) + " has trailing zeros in its fraction");
    }
    uint32_t ns = 0;
    // Pads or cuts the fraction to nine digits: "25" becomes 250000000, and a tenth digit is
    // dropped without rounding.
    for (size_t k = 0; k < 9; ++k) ns = ns * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    t.nanosecond = ns;
  }
  // The month is checked first, so daysInMonth is called only with 1 to 12.
  if (t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > static_cast<int>(daysInMonth(t.year, static_cast<unsigned>(t.month))) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return fail("GeneralizedTime " + quote(s) + " is not a valid date and time");
  }
  return t;
}

Expected<Element> Reader::next() const {
  const auto d = data_;
  if (d.empty()) return fail("no element where one was expected");
  size_t pos = 0;
  uint8_t id = d[pos++];
  // Class in the top two bits, constructed in the next, number in the low five: 0x30 is universal,
  // constructed, 16, a SEQUENCE.
  Tag t{static_cast<Class>(id >> 6), (id & 0x20) != 0, static_cast<uint32_t>(id & 0x1F)};
  if (t.number == 0x1F) {
    uint32_t n = 0;
    for (size_t k = 0;; ++k) {
      if (pos >= d.size()) return fail("identifier ends inside a long-form tag number");
      uint8_t b = d[pos++];
      if (k == 0 && b == 0x80) return fail("long-form tag number is not minimally encoded");
      // Tested before the shift, so n cannot overflow its 32 bits.
      if (n > (std::numeric_limits<uint32_t>::max() >> 7)) return fail("tag number is too large");
      n = (n << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (n < 0x1F) return fail(strf("tag number %u should use the short form", n));
    t.number = n;
  }
  if (t.cls == Class::Universal) {
    // Number 0 would end an indefinite-length value, a form refused below.
    if (t.number == 0) return fail("end-of-contents octets are not allowed");
    if (auto c = universalConstructed(t.number); c && *c != t.constructed) {
      return fail(tagName(t) + (*c ? " must be constructed" : " must be primitive"));
    }
  }
  if (pos >= d.size()) return fail("element ends before its length");
  uint8_t l0 = d[pos++];
  size_t len = 0;
  if (l0 < 0x80) {
    len = l0;
  } else if (l0 == 0x80) {
    return fail("indefinite length is not allowed");
  } else if (l0 == 0xFF) {
    return fail("length octet 0xff is reserved");
  } else {
    size_t n = l0 & 0x7F;
    // Four octets at most keep len within 32 bits, so the shifts below lose nothing.
    if (n > 4) return fail(strf("length of %zu octets is too large", n));
    if (d.size() - pos < n) return fail("element ends inside its length");
    if (d[pos] == 0) return fail("length is not minimally encoded");
    for (size_t k = 0; k < n; ++k) len = (len << 8) | d[pos++];
    // 81 7F would say 127, which fits the short form; 82 01 00 gives 256 and passes.
    if (len < 0x80) return fail("length is not minimally encoded");
  }
  // Compared with the bytes left instead of testing pos + len, a sum that could wrap where size_t
  // has 32 bits.
  if (len > d.size() - pos) {
    return fail(strf("length %zu exceeds the %zu bytes left", len, d.size() - pos));
  }
  return Element{t, d.subspan(0, pos + len), d.subspan(pos, len)};
}

Expected<Element> Reader::readAny() {
  auto e = next();
  if (e) data_ = data_.subspan(e->encoding.size());
  return e;
}

Expected<Element> Reader::read(const Tag& t) {
  auto e = next();
  if (!e) return e;
  // The cursor has not moved yet, so after a mismatch the caller can still try another tag.
  if (e->tag != t) return fail("expected " + tagName(t) + ", found " + tagName(e->tag));
  data_ = data_.subspan(e->encoding.size());
  return e;
}

Expected<std::optional<Element>> Reader::readOptional(const Tag& t) {
  if (data_.empty()) return std::optional<Element>();
  auto e = next();
  if (!e) return e.error();
  if (e->tag != t) return std::optional<Element>();
  data_ = data_.subspan(e->encoding.size());
  return std::optional<Element>(*e);
}

Expected<std::optional<Element>> Reader::readOptionalAny() {
  if (data_.empty()) return std::optional<Element>();
  auto e = readAny();
  if (!e) return e.error();
  return std::optional<Element>(*e);
}

// Leaves this cursor where it is, as e carries its own view of the bytes.
Expected<Reader> Reader::enter(const Element& e) const {
  if (depth_ + 1 > kMaxDepth) return fail(strf("nesting deeper than %d levels", kMaxDepth));
  return Reader(e.contents, depth_ + 1);
}

Expected<Reader> Reader::readSequence() {
  // Tested before the read, so that a refusal for depth consumes nothing; readSet keeps the same
  // order.
  if (depth_ + 1 > kMaxDepth) return fail(strf("nesting deeper than %d levels", kMaxDepth));
  auto e = read(tag::Sequence);
  if (!e) return e.error();
  return Reader(e->contents, depth_ + 1);
}

Expected<Reader> Reader::readSet() {
  if (depth_ + 1 > kMaxDepth) return fail(strf("nesting deeper than %d levels", kMaxDepth));
  auto e = read(tag::Set);
  if (!e) return e.error();
  return Reader(e->contents, depth_ + 1);
}

namespace {

// Reads an element of tag t and decodes its contents; the reader moves only on success.
template <typename F>
auto readDecoded(Reader& r, const Tag& t, F decode)
    -> decltype(decode(std::span<const uint8_t>())) {
  // read() moves its cursor before the contents are decoded, so it runs on a copy; if decoding
  // fails, r still stands at the element.
  Reader probe = r;
  auto e = probe.read(t);
  if (!e) return e.error();
  auto v = decode(e->contents);
  if (v) r = probe;
  return v;
}

}  // namespace

Expected<Integer> Reader::readInteger() {
  return readDecoded(*this, tag::Integer, parseInteger);
}

Expected<ObjectIdentifier> Reader::readObjectIdentifier() {
  return readDecoded(*this, tag::ObjectIdentifier, parseObjectIdentifier);
}

// Any octets are valid contents, so nothing can fail after read() has moved and no copy of the
// cursor is needed.
Expected<std::span<const uint8_t>> Reader::readOctetString() {
  auto e = read(tag::OctetString);
  if (!e) return e.error();
  return e->contents;
}

Expected<GeneralizedTime> Reader::readGeneralizedTime() {
  return readDecoded(*this, tag::GeneralizedTime, parseGeneralizedTime);
}

Status Reader::readNull() {
  // Works on a copy as readDecoded does, since the check for empty contents comes after the move.
  Reader probe = *this;
  auto e = probe.read(tag::Null);
  if (!e) return e.error();
  if (!e->contents.empty()) return fail("NULL has contents");
  *this = probe;
  return std::nullopt;
}

}  // namespace vesk::der
