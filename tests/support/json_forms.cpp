/*
 * Thin wrappers that run the JSON, hash and strict readers on one text or one value. The field
 * decoders share one pattern: a null returns early, a wrong kind or an unparsable text goes to
 * st.fail, and out is assigned only after a successful parse.
 */
#include "support/json_forms.h"

#include "evaluation/strict.h"
#include "hash/canonical.h"

namespace vesk::hash {

Expected<std::string> CanonicalJSONRaw(std::string_view text) {
  std::string out;
  VESK_RETURN_IF_ERROR(writeRawMessage(out, text));
  return out;
}

Status writeRecordTime(json::Writer& w, const Time& t) {
  int64_t year = yearOf(t);
  // Checked before w is touched, so a refused time writes nothing.
  if (year < 0 || year > 9999) {
    return Error(strf("time: year %lld outside of range [0,9999]", static_cast<long long>(year)));
  }
  w.time(t);
  return std::nullopt;
}

}  // namespace vesk::hash

namespace vesk::evaluation {

Status checkStrict(std::string_view text) {
  strictReader r(text);
  VESK_RETURN_IF_ERROR(r.value(1));
  return r.finish();
}

}  // namespace vesk::evaluation

namespace vesk::json {

void decodeUint64(const Value& v, uint64_t& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Number) return st.fail(fieldTypeError(v.kind, field, "uint64"));
  // Parsed from the number's text, not through a double, so 18446744073709551615 keeps all its
  // digits.
  auto n = parseUint64(v.text);
  if (!n) return st.fail(fieldNumberError(v.text, field, "uint64"));
  out = *n;
}

void decodeInt64(const Value& v, int64_t& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) return;
  if (v.kind != Kind::Number) return st.fail(fieldTypeError(v.kind, field, "int64"));
  auto n = parseInt64(v.text);
  if (!n) return st.fail(fieldNumberError(v.text, field, "int64"));
  out = *n;
}

void decodeBytes(const Value& v, Bytes& out, DecodeState& st, std::string_view field) {
  if (v.kind == Kind::Null) {
    out.clear();
    return;
  }
  if (v.kind != Kind::String) return st.fail(fieldTypeError(v.kind, field, "base64 bytes"));
  auto b = base64Decode(v.text);
  // The error names only the field, while the number decoders also pass on the refused text.
  if (!b) return st.fail(fieldBase64Error(field));
  out = std::move(*b);
}

}  // namespace vesk::json
