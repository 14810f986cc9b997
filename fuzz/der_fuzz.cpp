// The DER reader over any bytes: every element it accepts is in distinguished form, so the
// writer gives back exactly the bytes read, and every universal value it decodes re-encodes to
// the same element.
#include <cstdint>
#include <span>

#include "check.h"
#include "der/reader.h"
#include "support/der_build.h"

using namespace vesk;
using fuzz::check;

namespace {

bool same(std::span<const uint8_t> a, const Bytes& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Decodes the contents of a primitive universal element with the matching parser and checks
// that a successful decoding writes back to the same element.
void checkPrimitive(const der::Element& e) {
  if (e.tag == der::tag::Integer) {
    if (auto v = der::parseInteger(e.contents)) {
      check(same(e.encoding, der::integer(*v)), "INTEGER does not re-encode alike");
      if (auto small = v->toInt64()) {
        check(same(e.encoding, der::integer(*small)), "small INTEGER does not re-encode alike");
      }
    }
  } else if (e.tag == der::tag::Boolean) {
    if (auto v = der::parseBoolean(e.contents)) {
      check(same(e.encoding, der::boolean(*v)), "BOOLEAN does not re-encode alike");
    }
  } else if (e.tag == der::tag::ObjectIdentifier) {
    if (auto v = der::parseObjectIdentifier(e.contents)) {
      check(v->arcs.size() >= 2, "OBJECT IDENTIFIER with fewer than two arcs");
      check(same(e.encoding, der::objectIdentifier(*v)),
            "OBJECT IDENTIFIER does not re-encode alike", v->dotted());
    }
  } else if (e.tag == der::tag::GeneralizedTime) {
    if (auto v = der::parseGeneralizedTime(e.contents)) {
      (void)der::rfc3339(*v);
      (void)v->unixSeconds();
      // Fraction digits beyond the nanosecond are not kept, so only shorter texts compare.
      if (e.contents.size() <= 25) {
        check(same(e.encoding, der::generalizedTime(*v)),
              "GeneralizedTime does not re-encode alike");
      }
    }
  }
}

// Walks every element at and below r, checking each header against the writer.
void walk(der::Reader r) {
  while (!r.empty()) {
    const size_t before = r.remaining();
    auto e = r.readAny();
    check(e.ok() || r.remaining() == before, "a failed read moved the reader");
    if (!e) return;
    check(same(e->encoding, der::element(e->tag, e->contents)),
          "element header is not in distinguished form");
    auto raw = der::RawValue::of(*e);
    check(same(raw.contents(), Bytes(e->contents.begin(), e->contents.end())),
          "RawValue contents differ");
    if (e->tag.constructed) {
      auto inner = r.enter(*e);
      if (inner) walk(*inner);
    } else if (e->tag.cls == der::Class::Universal) {
      checkPrimitive(*e);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  walk(der::Reader(bytes));
  auto single = der::readSingle(bytes, der::tag::Sequence);
  if (single) check(single->encoding.size() == size, "readSingle left bytes over");
  // The typed reads on the raw input, each of which must fail without consuming.
  der::Reader r(bytes);
  size_t before = r.remaining();
  if (!r.readInteger()) check(r.remaining() == before, "failed readInteger consumed bytes");
  before = r.remaining();
  if (!r.readObjectIdentifier()) check(r.remaining() == before, "failed read consumed bytes");
  before = r.remaining();
  if (!r.readGeneralizedTime()) check(r.remaining() == before, "failed read consumed bytes");
  before = r.remaining();
  if (!r.readOctetString()) check(r.remaining() == before, "failed read consumed bytes");
  return 0;
}
