/*
 * Builds DER from the inside out: a builder prepares the contents octets and hands them with a tag
 * to element(), so nested calls finish their encodings before sequence() or set() joins them. The
 * reads go the other way through Reader and leave their caller's position alone on failure. The
 * two time formatters share one rule for fractions.
 */
#include "support/der_build.h"

namespace vesk::der {

namespace {

Bytes joined(const Tag& t, std::initializer_list<Bytes> parts) {
  Bytes contents = concat(parts);
  return element(t, contents);
}

}  // namespace

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes sequence(std::initializer_list<Bytes> members) {
  return joined(tag::Sequence, members);
}

Bytes set(std::initializer_list<Bytes> members) {
  return joined(tag::Set, members);
}

Bytes explicitTag(uint32_t n, std::span<const uint8_t> inner) {
  return element(tag::context(n, true), inner);
}

// The contents come without their old tag and length: 05 under a primitive [0] gives 80 01 05,
// while explicitTag around 02 01 05 gives A0 03 02 01 05.
Bytes implicitTag(uint32_t n, bool constructed, std::span<const uint8_t> contents) {
  return element(tag::context(n, constructed), contents);
}

Bytes integer(int64_t v) {
  return integer(Integer::of(v));
}

Bytes integer(const Integer& v) {
  return element(tag::Integer, v.bytes);
}

Bytes boolean(bool v) {
  const uint8_t b = v ? 0xFF : 0x00;
  return element(tag::Boolean, std::span<const uint8_t>(&b, 1));
}

Bytes null() {
  return element(tag::Null, {});
}

Bytes objectIdentifier(const ObjectIdentifier& oid) {
  Bytes contents;
  const auto& a = oid.arcs;
  if (a.size() >= 2) {
    // The first two arcs share one number: 1.2.840 starts with 1 * 40 + 2 = 42 (2A), then 840
    // follows as 86 48.
    appendBase128(contents, a[0] * 40 + a[1]);
    for (size_t i = 2; i < a.size(); ++i) appendBase128(contents, a[i]);
  }
  return element(tag::ObjectIdentifier, contents);
}

Bytes octetString(std::span<const uint8_t> octets) {
  return element(tag::OctetString, octets);
}

Bytes utf8String(std::string_view s) {
  return element(tag::UTF8String, asBytes(s));
}

Bytes generalizedTime(const GeneralizedTime& t) {
  std::string s =
      strf("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    // Nine padded digits keep the leading zeros: 5000000 ns is "005000000", trimmed to "005". The
    // check for zero above guarantees a digit that stops the trimming.
    std::string frac = strf("%09u", t.nanosecond);
    while (frac.back() == '0') frac.pop_back();
    s += '.' + frac;
  }
  s += 'Z';
  return element(tag::GeneralizedTime, asBytes(s));
}

Expected<Element> readSingle(std::span<const uint8_t> bytes, const Tag& t) {
  Reader r(bytes);
  auto e = r.read(t);
  if (!e) return e;
  if (!r.empty()) {
    return wrapf(ErrDER, strf("%zu bytes follow the %s", r.remaining(), tagName(t)));
  }
  return e;
}

Expected<bool> readBoolean(Reader& r) {
  // Reading goes through a copy, and r moves on only once the contents have parsed too, so a
  // BOOLEAN with a bad value is not consumed either.
  Reader probe = r;
  auto e = probe.read(tag::Boolean);
  if (!e) return e.error();
  auto v = parseBoolean(e->contents);
  if (v) r = probe;
  return v;
}

std::string rfc3339(const GeneralizedTime& t) {
  std::string out =
      strf("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    std::string frac = strf("%09u", t.nanosecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  return out + "Z";
}

}  // namespace vesk::der
