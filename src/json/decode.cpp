/*
 * Turns JSON values into typed record fields by two routes that share the error builders here. The
 * decodeX functions take a Value already parsed into a tree and report refusals to a DecodeState.
 * The FieldDecoder methods read straight from a cursor, trying a plain string first where they
 * can, and must leave the cursor past the value whatever they make of it. Name matching and
 * integer parsing are plain functions with no state, called from the header's decoding templates.
 */
#include "json/decode.h"

namespace vesk::json {
namespace {

// Simple case folding onto one representative. Field names are ASCII, so what matters is ASCII
// itself and the two code points that fold onto ASCII letters: KELVIN SIGN onto k and LONG S onto
// s. Other code points can never match an ASCII field name and are compared as they are.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  return c;
}

Error typeError(const Value& v, std::string_view field, std::string_view want) {
  return fieldTypeError(v.kind, field, want);
}

}  // namespace

Error fieldTypeError(Kind k, std::string_view field, std::string_view want) {
  return Error(strf("cannot decode JSON %s into field %s of type %s", kindName(k), field, want));
}

Error fieldNumberError(std::string_view text, std::string_view field, std::string_view want) {
  return Error(strf("cannot decode number %s into field %s of type %s", text, field, want));
}

Error fieldBase64Error(std::string_view field) {
  return Error(strf("illegal base64 data in field %s", field));
}

// Walks both names one code point at a time with separate offsets, since folded partners may
// differ in length: KELVIN SIGN takes three bytes and k takes one.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    auto ca = decodeUTF8(a, i, la);
    auto cb = decodeUTF8(b, j, lb);
    // Bytes that are not valid UTF-8 match only the identical byte, never a decoded character.
    if (!ca || !cb) {
      if (ca || cb || a[i] != b[j]) return false;
    } else if (fold(*ca) != fold(*cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // Both names must be used up, or a prefix such as "id" would match "idx".
  return i == a.size() && j == b.size();
}

int matchField(std::string_view name, std::span<const std::string_view> fields) {
  // The exact pass runs over all fields before folding is tried: with fields "ID" and "id", the
  // name "id" gives 1, not 0.
  for (size_t k = 0; k < fields.size(); ++k) {
    if (fields[k] == name) return static_cast<int>(k);
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    if (equalFold(fields[k], name)) return static_cast<int>(k);
  }
  return -1;
}

std::optional<uint64_t> parseUint64(std::string_view t) {
  if (t.empty() || t.size() > 20) return std::nullopt;
  // Nineteen digits stay below 10^19 < 2^64: only a twentieth can overflow.
  const size_t safe = t.size() < 19 ? t.size() : 19;
  uint64_t v = 0;
  for (size_t i = 0; i < safe; ++i) {
    // The subtraction is unsigned, so a character below '0' wraps to a huge number and the one
    // test d > 9 refuses both sides.
    const auto d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  if (t.size() == 20) {
    const auto d = static_cast<unsigned char>(t[19]) - unsigned{'0'};
    // Tests before multiplying, as v * 10 + d could wrap. With v = 1844674407370955161, a last
    // digit 5 passes (the limit is that same number) but 6 lowers the limit by one and is refused.
    if (d > 9 || v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> parseInt64(std::string_view t) {
  // A lone "-" leaves an empty magnitude, which parseUint64 refuses, as it does a second sign.
  bool neg = !t.empty() && t[0] == '-';
  auto mag = parseUint64(neg ? t.substr(1) : t);
  if (!mag) return std::nullopt;
  if (neg) {
    // The negative side reaches one further: 9223372036854775808 is accepted here, and 0 - mag
    // wraps to the bits of INT64_MIN without a signed overflow.
    if (*mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *mag);
  }
  if (*mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*mag);
}

void decodeString(const Value& v, std::string& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::String) return st.fail(typeError(v, field, "string"));
  out = v.text;
}

void decodeBool(const Value& v, bool& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Bool) return st.fail(typeError(v, field, "bool"));
  out = v.boolean;
}

void decodeTime(const Value& v, Time& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::String) return st.fail(typeError(v, field, "date-time"));
  auto t = parseRFC3339(v.text);
  // The time parser's own error is passed on, so this refusal does not go through typeError.
  if (!t) return st.fail(t.error());
  out = *t;
}

void FieldDecoder::time(Time& out, std::string_view field, std::string_view* plainText) {
  std::string_view text;
  const bool plain = c_.plainString(text);
  bool canonical = false;
  // The plain string is already consumed here. If this quick read declines it, text still holds it
  // for parseRFC3339 below, which decides on the value or the error.
  if (plain && readRFC3339(text, out, canonical)) {
    if (plainText) *plainText = canonical ? text : std::string_view();
    return;
  }
  if (!plain) {
    if (!expect(Kind::String, field, "date-time")) return;
    c_.string(scratch_);
    // After a syntax fault the cursor keeps the error, so no refusal is added for the incomplete
    // text.
    if (c_.fault()) return;
    text = scratch_;
  }
  auto t = parseRFC3339(text);
  if (!t) return fail(t.error());
  out = *t;
  if (plainText) *plainText = {};
}

void FieldDecoder::bytes(Bytes& out, std::string_view field) {
  Kind k = c_.peek();
  if (k == Kind::Null) {
    c_.skip();
    out.clear();
    return;
  }
  if (k != Kind::String) {
    fail(fieldTypeError(k, field, "base64 bytes"));
    // The refused value must still be consumed, or the member loop would resume in the wrong
    // place.
    return c_.skip();
  }
  c_.string(scratch_);
  if (c_.fault()) return;
  // Decodes into a temporary, so bad base64 leaves out unchanged.
  auto b = base64Decode(scratch_);
  if (!b) return fail(fieldBase64Error(field));
  out = std::move(*b);
}

}  // namespace vesk::json
