#pragma once
// Decoding JSON objects into records: member names match field names without regard to letter
// case, unknown members are ignored, a repeated member is decoded again over the earlier result,
// a JSON null leaves a field as it is, and a value of the wrong type is refused (decoding goes on
// so that every member is still seen; the first refusal is kept).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "util/text.h"
#include "util/timepoint.h"

namespace vesk::json {

// The first refusal met while decoding a record.
struct DecodeState {
  std::optional<Error> first;
  void fail(Error e) {
    if (!first) first = std::move(e);
  }
};

// Equality under Unicode simple case folding, for member names.
bool equalFold(std::string_view a, std::string_view b);

// The index of the field a member name decodes into: an exact match first, then a match under
// case folding; -1 when the member is unknown.
int matchField(std::string_view name, std::span<const std::string_view> fields);

// Field decoders. Each leaves `out` unchanged for a JSON null and for a refused value.
void decodeString(const Value& v, std::string& out, DecodeState& st, std::string_view field);
// Unsigned 64-bit: plain digits only, 0 to 2^64-1.
void decodeUint64(const Value& v, uint64_t& out, DecodeState& st, std::string_view field);
// Signed 64-bit: plain digits with an optional minus sign, in range.
void decodeInt64(const Value& v, int64_t& out, DecodeState& st, std::string_view field);
void decodeBool(const Value& v, bool& out, DecodeState& st, std::string_view field);
// An RFC 3339 date-time string.
void decodeTime(const Value& v, Time& out, DecodeState& st, std::string_view field);
// Standard base64 with padding; a JSON null empties the field.
void decodeBytes(const Value& v, Bytes& out, DecodeState& st, std::string_view field);

// The plain integer texts accepted for unsigned and signed fields.
std::optional<uint64_t> parseUint64(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

}  // namespace vesk::json
