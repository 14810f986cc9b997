#include "der/writer.h"

namespace vesk::der {

namespace {

void appendBase128(Bytes& out, uint64_t v) {
  uint8_t buf[10];
  size_t n = 0;
  do {
    buf[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(buf[--n] | 0x80);
  out.push_back(buf[0]);
}

Bytes joined(const Tag& t, std::initializer_list<Bytes> parts) {
  Bytes contents = concat(parts);
  return element(t, contents);
}

}  // namespace

Bytes header(const Tag& t, size_t length) {
  Bytes out;
  uint8_t id = static_cast<uint8_t>(static_cast<uint8_t>(t.cls) << 6);
  if (t.constructed) id |= 0x20;
  if (t.number < 0x1F) {
    out.push_back(id | static_cast<uint8_t>(t.number));
  } else {
    out.push_back(id | 0x1F);
    appendBase128(out, t.number);
  }
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    uint8_t len[sizeof(size_t)];
    size_t n = 0;
    for (size_t v = length; v; v >>= 8) len[n++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n) out.push_back(len[--n]);
  }
  return out;
}

Bytes element(const Tag& t, std::span<const uint8_t> contents) {
  Bytes out = header(t, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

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
    std::string frac = strf("%09u", t.nanosecond);
    while (frac.back() == '0') frac.pop_back();
    s += '.' + frac;
  }
  s += 'Z';
  return element(tag::GeneralizedTime, asBytes(s));
}

}  // namespace vesk::der
