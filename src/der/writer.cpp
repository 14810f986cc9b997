/*
 * Builds DER elements from the inside out: callers pass finished contents, because the header
 * needs their size first.
 */
#include "der/writer.h"

namespace vesk::der {

void appendBase128(Bytes& out, uint64_t v) {
  // Ten groups of 7 bits hold any 64-bit value.
  uint8_t buf[10];
  size_t n = 0;
  // Groups come out lowest first, and zero still gives one group. 300 is written 82 2C.
  do {
    buf[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(buf[--n] | 0x80);
  out.push_back(buf[0]);
}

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
    // Collects the length's octets lowest first: 300 is written 82 01 2C.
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

}  // namespace vesk::der
