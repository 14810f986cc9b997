#pragma once
// JSON read and written in forms only tests need: the canonical form of a raw text, a point in
// time written as record writers write it, a text checked by the strict rules alone, and numbers
// and bytes decoded from value trees.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timepoint.h"

namespace vesk::hash {

// The canonical bytes of raw JSON text, as for a raw JSON value: the text must hold exactly one
// JSON value, else "hash: raw message is not valid JSON: ...".
Expected<std::string> CanonicalJSONRaw(std::string_view text);

// Writes a point in time in its own offset, refusing a year outside 0 to 9999 in that offset
// (which RFC 3339 cannot express).
Status writeRecordTime(json::Writer& w, const Time& t);

}  // namespace vesk::hash

namespace vesk::evaluation {

// Reads the text as one value by the strict rules and checks nothing else is left.
Status checkStrict(std::string_view text);

}  // namespace vesk::evaluation

namespace vesk::json {

// Field decoders over a value tree, as decodeString: each leaves `out` unchanged for a JSON null
// and for a refused value. Unsigned 64-bit: plain digits only, 0 to 2^64-1.
void decodeUint64(const Value& v, uint64_t& out, DecodeState& st, std::string_view field);
// Signed 64-bit: plain digits with an optional minus sign, in range.
void decodeInt64(const Value& v, int64_t& out, DecodeState& st, std::string_view field);
// Standard base64 with padding; a JSON null empties the field.
void decodeBytes(const Value& v, Bytes& out, DecodeState& st, std::string_view field);

}  // namespace vesk::json
