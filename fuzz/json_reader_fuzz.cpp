// The JSON reader and the field decoders built on it: no crash on any text; the reader accepts
// exactly what a separate JSON checker accepts, and refuses the rest with the message for the
// checker's first fault, read whole, step by step with the cursor, or as an export line; and what
// is read agrees with what is written back and with independent parsers of the same texts.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "check.h"
#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/json_forms.h"
#include "support/json_reference.h"
#include "util/text.h"
#include "verifier/line_decoder.h"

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

// An independent reading of YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm): each character
// checked against its place in the pattern, the day against the calendar, the instant counted by
// the standard library's calendar.
std::optional<Time> referenceTime(std::string_view s) {
  auto digitsAt = [&](size_t at, size_t n) -> std::optional<unsigned> {
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  auto charAt = [&](size_t at, char c) { return at < s.size() && s[at] == c; };
  const auto y = digitsAt(0, 4), mo = digitsAt(5, 2), d = digitsAt(8, 2), h = digitsAt(11, 2),
             mi = digitsAt(14, 2), se = digitsAt(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || !charAt(4, '-') || !charAt(7, '-') ||
      !charAt(10, 'T') || !charAt(13, ':') || !charAt(16, ':')) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(*y)}, month{*mo}, day{*d}};
  if (!date.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (charAt(pos, '.')) {
    const size_t start = ++pos;
    for (int64_t scale = 100000000; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (charAt(pos, 'Z') && pos + 1 == s.size()) {
    offset = 0;
  } else if ((charAt(pos, '+') || charAt(pos, '-')) && pos + 6 == s.size() &&
             charAt(pos + 3, ':')) {
    const auto oh = digitsAt(pos + 1, 2), om = digitsAt(pos + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const int64_t days = sys_days(date).time_since_epoch().count();
  Time t;
  t.seconds = days * 86400 + *h * 3600 + *mi * 60 + *se - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offset = static_cast<int32_t>(offset);
  return t;
}

// The member's value read as each kind of field straight from the record text (the decoder's
// short paths for plain values included) gives what the same field decoders give over the value
// tree.
void checkFieldsFromText(const json::Value& v) {
  const std::string record = "{\"f\":" + std::string(v.raw) + "}";
  constexpr json::FieldTable kField({"f"});
  auto read = [&](auto decodeOne) {
    json::RecordCursor c(record);
    json::DecodeState st;
    json::FieldDecoder d(c, st);
    d.members(kField, [&](int) { decodeOne(d); });
    check(!c.fault() && c.atEnd(), "a value read back in a record is refused", record);
    return st.first ? st.first->message() : std::string();
  };
  auto same = [&](const std::string& a, const json::DecodeState& b, const char* what) {
    check(a == (b.first ? b.first->message() : std::string()), what, record);
  };
  uint64_t u = 7, uWant = 7;
  json::DecodeState ust;
  json::decodeUint64(v, uWant, ust, "f");
  same(read([&](json::FieldDecoder& d) { d.uint64(u, "f"); }), ust, "uint64 refusals differ");
  check(u == uWant, "uint64 values differ", record);
  int64_t i = 7, iWant = 7;
  json::DecodeState ist;
  json::decodeInt64(v, iWant, ist, "f");
  same(read([&](json::FieldDecoder& d) { d.int64(i, "f"); }), ist, "int64 refusals differ");
  check(i == iWant, "int64 values differ", record);
  bool b = true, bWant = true;
  json::DecodeState bst;
  json::decodeBool(v, bWant, bst, "f");
  same(read([&](json::FieldDecoder& d) { d.boolean(b, "f"); }), bst, "bool refusals differ");
  check(b == bWant, "bool values differ", record);
  Time t, tWant;
  json::DecodeState tst;
  json::decodeTime(v, tWant, tst, "f");
  same(read([&](json::FieldDecoder& d) { d.time(t, "f"); }), tst, "date-time refusals differ");
  check(t.sameInstant(tWant) && t.offset == tWant.offset, "date-time values differ", record);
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
      const std::optional<Time> want = referenceTime(v.text);
      check(want.has_value() == !st.first, "date-time reading disagrees with the reference",
            v.text);
      if (want) {
        check(t.sameInstant(*want) && t.offset == want->offset,
              "date-time differs from the reference", v.text);
      }
      if (!st.first) {
        const std::string written = formatRFC3339(t);
        auto back = parseRFC3339(written);
        check(back.ok() && back->sameInstant(t) && back->offset == t.offset,
              "date-time does not survive formatting", v.text);
        // A text is canonical exactly when the writer gives it back unchanged.
        Time again;
        bool canonical = false;
        check(readRFC3339(v.text, again, canonical) && canonical == (written == v.text),
              "canonical date-time told wrongly", v.text);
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
    if (depth < 4) checkFieldsFromText(m.value);
    checkTree(m.value, depth + 1);
  }
}

// The bounds on nesting the reader is compared under: none allowed, a few, and its own.
constexpr int kDepths[] = {0, 1, 2, 3, 8, 64, json::kMaxDepth};

// The reference checker's verdict: empty for a valid text, else the message the reader must give.
std::optional<std::string> referenceVerdict(std::string_view text, int maxDepth) {
  auto fault = vesk::testing::referenceJsonFault(text, maxDepth);
  if (!fault) return std::nullopt;
  return vesk::testing::referenceJsonMessage(text, *fault);
}

// Checks that a reader's outcome is the reference's.
void checkVerdict(const Status& got, const std::optional<std::string>& want, const char* what,
                  std::string_view text) {
  if (!want) {
    check(!got, what, got ? got->message() + " on: " + std::string(text) : std::string(text));
    return;
  }
  check(got && got->message() == *want, what,
        (got ? got->message() : std::string("(accepted)")) + " instead of " + *want +
            " on: " + std::string(text));
}

// Walks one value and what it holds with the cursor's own steps (peek, enter, next member or
// element, the reads, skipValue), each value read, descended into or skipped as a generator
// seeded from the text decides. A failed step must leave the cursor where it was: exactly, when
// the white space before it was passed first, and else no further than past that white space.
class CursorWalk {
 public:
  CursorWalk(std::string_view text, int maxDepth, uint64_t seed) : c_(text, maxDepth), r_(seed) {}

  // The first failed step's error, or the one for text after the value.
  Status run() {
    VESK_RETURN_IF_ERROR(value());
    if (!c_.atEnd()) return c_.trailing();
    check(c_.depth() == 0, "containers left open after a whole value");
    return std::nullopt;
  }

 private:
  bool oneIn(unsigned n) {
    r_ = r_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (r_ >> 33) % n == 0;
  }

  // Runs one step f, which gives a Status or an Expected<bool>, and checks where a failure left
  // the cursor.
  template <typename F>
  auto step(F f) {
    const bool passed = oneIn(2);
    if (passed) (void)c_.peek();
    const size_t before = c_.offset();
    const int depth = c_.depth();
    auto result = f();
    bool failed;
    std::string message;
    if constexpr (std::is_same_v<decltype(result), Status>) {
      failed = result.has_value();
      if (failed) message = result->message();
    } else {
      failed = !result.ok();
      if (failed) message = result.error().message();
    }
    if (failed) {
      check(c_.depth() == depth, "a failed step changed the depth", message);
      const size_t after = c_.offset();
      if (passed) {
        check(after == before, "a failed step moved the cursor", message);
      } else {
        check(after >= before, "a failed step moved the cursor back", message);
        for (size_t i = before; i < after; ++i) {
          const char ch = c_.text()[i];
          check(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r',
                "a failed step moved the cursor past more than white space", message);
        }
      }
    }
    return result;
  }

  Status value() {
    auto kind = c_.peek();
    if (!kind || oneIn(5)) return step([&] { return c_.skipValue(); });
    switch (*kind) {
      case json::Kind::Null:
        return step([&] { return c_.readNull(); });
      case json::Kind::Bool: {
        bool b = false;
        return step([&] { return c_.readBool(b); });
      }
      case json::Kind::Number: {
        const size_t at = c_.offset();
        std::string_view n;
        VESK_RETURN_IF_ERROR(step([&] { return c_.readNumber(n); }));
        check(n.data() == c_.text().data() + at && c_.offset() == at + n.size() && !n.empty(),
              "a number read is not the text passed over", n);
        return std::nullopt;
      }
      case json::Kind::String: {
        if (oneIn(2)) {
          json::StringToken t;
          VESK_RETURN_IF_ERROR(step([&] { return c_.readString(t); }));
          check(t.body.data() > c_.text().data() &&
                    t.body.data() + t.body.size() + 1 == c_.text().data() + c_.offset(),
                "a string read is not the text passed over", t.body);
          return std::nullopt;
        }
        std::string s;
        return step([&] { return c_.readString(s); });
      }
      case json::Kind::Array: {
        VESK_RETURN_IF_ERROR(step([&] { return c_.enterArray(); }));
        for (;;) {
          Expected<bool> more = step([&] { return c_.nextElement(); });
          if (!more) return more.error();
          if (!*more) return std::nullopt;
          VESK_RETURN_IF_ERROR(value());
        }
      }
      case json::Kind::Object: {
        VESK_RETURN_IF_ERROR(step([&] { return c_.enterObject(); }));
        json::StringToken name;
        for (;;) {
          Expected<bool> more = step([&] { return c_.nextMember(name); });
          if (!more) return more.error();
          if (!*more) return std::nullopt;
          VESK_RETURN_IF_ERROR(value());
        }
      }
    }
    return std::nullopt;
  }

  json::Cursor c_;
  uint64_t r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = json::parse(text);
  check(v.ok() == json::valid(text), "parse and valid disagree");

  // Whole texts and step by step, under each bound: the reference checker's verdict.
  uint64_t seed = 1469598103934665603ULL;
  for (unsigned char ch : text) seed = (seed ^ ch) * 1099511628211ULL;
  for (int depth : kDepths) {
    const auto want = referenceVerdict(text, depth);
    checkVerdict(json::validate(text, depth), want, "validate disagrees with the reference", text);
    checkVerdict(CursorWalk(text, depth, seed).run(), want,
                 "a walk with the cursor disagrees with the reference", text);
    if (depth == json::kMaxDepth) {
      checkVerdict(v ? Status() : Status(v.error()), want, "parse disagrees with the reference",
                   text);
      // The export line decoder checks the text as JSON while it decodes it.
      exportLine line;
      lineDecoding decoding;
      checkVerdict(decodeExportLineText(text, line, decoding), want,
                   "the export line decoder disagrees with the reference", text);
    }
  }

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
