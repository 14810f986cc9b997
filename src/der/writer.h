#pragma once
// A minimal DER writer: identifier, shortest definite length and contents. Used to re-encode
// signed attributes under their universal SET tag.

#include <cstdint>
#include <span>

#include "der/reader.h"
#include "util/text.h"

namespace vesk::der {

// The identifier and length octets of an element with this tag and contents length: short-form
// tag numbers below 31, long form above; the shortest definite length form. Never fails.
Bytes header(const Tag& t, size_t length);

// A complete element: header(t, contents.size()) followed by the contents exactly as given.
Bytes element(const Tag& t, std::span<const uint8_t> contents);

// v in base 128, most significant group first, every group but the last with its top bit set:
// the form of long tag numbers and of object identifier arcs.
void appendBase128(Bytes& out, uint64_t v);

}  // namespace vesk::der
