// The JSON reader and the field decoders built on it: no crash on any text, and what is read
// agrees with what is written back and with independent parsers of the same texts.
#include <charconv>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/text.h"

using namespace vesk;
using fuzz::check;

namespace {

// Writes a value back as JSON with the general writer.
void writeBack(json::Writer& w, const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null:
      w.null();
      break;
    case json::Kind::Bool:
      w.boolean(v.boolean);
      break;
    case json::Kind::Number: {
      // The writer has no number-text form; a string keeps the text for the comparison below.
      w.string(v.text);
      break;
    }
    case json::Kind::String:
      w.string(v.text);
      break;
    case json::Kind::Array:
      w.beginArray();
      for (const auto& item : v.items) writeBack(w, item);
      w.endArray();
      break;
    case json::Kind::Object:
      w.beginObject();
      for (const auto& m : v.members) {
        w.key(m.name);
        writeBack(w, m.value);
      }
      w.endObject();
      break;
  }
}

// Whether b, read from the written-back text of a, holds the same content (numbers came back
// as strings of their text).
bool sameContent(const json::Value& a, const json::Value& b) {
  if (a.kind == json::Kind::Number) return b.kind == json::Kind::String && a.text == b.text;
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!sameContent(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name) return false;
    if (!sameContent(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

// Checks every value of the tree: decoded strings are valid UTF-8, each raw text reads back as a
// value of the same kind, and the field decoders agree with std::from_chars and the base64,
// hexadecimal and date-time readers round-trip.
void checkTree(const json::Value& v, int depth) {
  check(depth <= json::kMaxDepth + 1, "nesting beyond the reader's bound");
  if (depth < 8) {
    auto again = json::parse(v.raw);
    check(again.ok() && again->kind == v.kind, "raw text of a value does not read back", v.raw);
  }
  json::DecodeState st;
  switch (v.kind) {
    case json::Kind::String: {
      check(isValidUTF8(v.text), "decoded string is not valid UTF-8", v.raw);
      Time t;
      json::decodeTime(v, t, st, "t");
      if (!st.first) {
        auto back = parseRFC3339(formatRFC3339(t));
        check(back.ok() && back->sameInstant(t) && back->offset == t.offset,
              "date-time does not survive formatting", v.text);
      }
      Bytes b;
      json::DecodeState bst;
      json::decodeBytes(v, b, bst, "b");
      if (!bst.first) {
        auto back = base64Decode(base64Encode(b));
        check(back && *back == b, "base64 does not round-trip", v.text);
      }
      if (auto h = hexDecode(v.text)) {
        check(hexDecode(hexEncode(*h)) == h, "hexadecimal does not round-trip", v.text);
      }
      (void)quote(v.text);
      (void)trimSpace(v.text);
      break;
    }
    case json::Kind::Number: {
      uint64_t u = 0;
      json::decodeUint64(v, u, st, "u");
      uint64_t want = 0;
      auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), want);
      bool plain = ec == std::errc() && p == v.text.data() + v.text.size() &&
                   v.text.find_first_not_of("0123456789") == std::string::npos;
      check(plain == !st.first, "uint64 decoding disagrees with from_chars", v.text);
      if (plain) check(u == want, "uint64 value differs from from_chars", v.text);
      json::DecodeState ist;
      int64_t i = 0;
      json::decodeInt64(v, i, ist, "i");
      int64_t iwant = 0;
      auto [ip, iec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), iwant);
      bool iplain = iec == std::errc() && ip == v.text.data() + v.text.size() &&
                    v.text.find_first_of(".eE") == std::string::npos;
      check(iplain == !ist.first, "int64 decoding disagrees with from_chars", v.text);
      if (iplain) check(i == iwant, "int64 value differs from from_chars", v.text);
      break;
    }
    default:
      break;
  }
  for (const auto& item : v.items) checkTree(item, depth + 1);
  for (const auto& m : v.members) {
    check(isValidUTF8(m.name), "decoded member name is not valid UTF-8", m.name);
    checkTree(m.value, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = json::parse(text);
  check(v.ok() == json::valid(text), "parse and valid disagree");

  // A stream of values, as a cursor reads them, ends.
  json::Cursor r(text, 64);
  for (int i = 0; i < 1000 && !r.atEnd(); ++i) {
    size_t before = r.offset();
    if (!json::readValue(r)) break;
    check(r.offset() > before, "reader did not advance over a value");
  }
  if (!v) return 0;

  check(v->raw.data() >= text.data() && v->raw.data() + v->raw.size() <= text.data() + size,
        "raw text outside the input");
  checkTree(*v, 1);

  json::Writer w;
  writeBack(w, *v);
  auto back = json::parse(w.str());
  check(back.ok(), "written-back JSON does not read", w.str());
  check(sameContent(*v, *back), "written-back JSON reads as another value", w.str());
  return 0;
}
