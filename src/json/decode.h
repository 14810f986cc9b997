#pragma once
// Decoding JSON objects into records: member names match field names without regard to letter
// case, unknown members are ignored, a repeated member is decoded again over the earlier result,
// a JSON null leaves a field as it is, and a value of the wrong type is refused (decoding goes on
// so that every member is still seen; the first refusal is kept).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/cursor.h"
#include "json/value.h"
#include "util/scan.h"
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

// The refusals of a value of the wrong kind or of a number out of a field's range: "cannot decode
// JSON string into field sequence of type uint64", "cannot decode number -1 into field ...".
Error fieldTypeError(Kind k, std::string_view field, std::string_view want);
Error fieldNumberError(std::string_view text, std::string_view field, std::string_view want);
Error fieldBase64Error(std::string_view field);

// Field decoders over a value tree. Each leaves `out` unchanged for a JSON null and for a refused
// value.
void decodeString(const Value& v, std::string& out, DecodeState& st, std::string_view field);
void decodeBool(const Value& v, bool& out, DecodeState& st, std::string_view field);
// An RFC 3339 date-time string.
void decodeTime(const Value& v, Time& out, DecodeState& st, std::string_view field);

// The plain integer texts accepted for unsigned and signed fields.
std::optional<uint64_t> parseUint64(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

// The field names of a record, with a table built at compile time that finds a member name
// spelt exactly as a field in a probe or two, without comparing it with every field.
template <size_t N>
struct FieldTable {
  static_assert(N < 64, "a field table holds fewer than 64 names");
  static constexpr size_t kSlots = 64;

  std::array<std::string_view, N> names;
  std::array<int8_t, kSlots> slots{};  // a field's index, or -1 for an empty slot

  constexpr explicit FieldTable(const std::string_view (&fieldNames)[N]) {
    for (size_t k = 0; k < N; ++k) names[k] = fieldNames[k];
    for (auto& s : slots) s = -1;
    for (size_t k = 0; k < N; ++k) {
      size_t h = slot(names[k]);
      while (slots[h] >= 0) h = (h + 1) % kSlots;
      slots[h] = static_cast<int8_t>(k);
    }
  }

  // The index of the field spelt exactly as name, or -1.
  constexpr int exact(std::string_view name) const {
    for (size_t h = slot(name);; h = (h + 1) % kSlots) {
      const int k = slots[h];
      if (k < 0) return -1;
      const std::string_view field = names[static_cast<size_t>(k)];
      if (field.size() == name.size() && sameBytes(field.data(), name.data(), name.size())) {
        return k;
      }
    }
  }

 private:
  static constexpr bool sameBytes(const char* a, const char* b, size_t n) {
    if (std::is_constant_evaluated()) return std::string_view(a, n) == std::string_view(b, n);
    return sameShortBytes(a, b, n);
  }

  static constexpr size_t slot(std::string_view name) {
    if (name.empty()) return 0;
    const auto first = static_cast<unsigned char>(name.front());
    const auto last = static_cast<unsigned char>(name.back());
    return (name.size() * 7 + first * 3 + last) % kSlots;
  }
};

// The order in which a kind of record's members last came: records written by one program give
// their members in the same order every time, so the field after field k is most likely the one
// that followed it before, and one comparison finds it. The order starts unknown.
template <size_t N>
struct FieldOrder {
  FieldOrder() { next.fill(-1); }
  std::array<int8_t, N + 1> next;  // after field k (N: at the start), or -1
};

// The cursor as record decoding uses it: the first syntax fault is kept and every later step
// reads nothing, so that decoding runs on to the end of the text without further checks. Reads
// happen in document order, so the fault kept is the first one in the text.
class RecordCursor {
 public:
  explicit RecordCursor(std::string_view s) : c_(s) {}

  const std::optional<Error>& fault() const { return fault_; }
  // True when nothing but white space is left after the value read.
  bool atEnd() { return !fault_ && c_.atEnd(); }
  Error trailing() const { return c_.trailing(); }

  // The kind of the next value (null once faulted, or when no value starts there: the skip
  // that follows reports that fault).
  Kind peek() {
    if (fault_) return Kind::Null;
    return c_.peek().value_or(Kind::Null);
  }
  void string(std::string& out) { keep(c_.readString(out)); }
  // Reads a plain string (see Cursor::plainString) as its text; false, reading nothing, for
  // anything else.
  bool plainString(std::string_view& out) { return !fault_ && c_.plainString(out); }
  // Likewise Cursor::plainInteger and Cursor::plainBool.
  bool plainInteger(bool minusAllowed, uint64_t& magnitude, bool& negative) {
    return !fault_ && c_.plainInteger(minusAllowed, magnitude, negative);
  }
  bool plainBool(bool& out) { return !fault_ && c_.plainBool(out); }
  std::string_view number() {
    std::string_view n;
    keep(c_.readNumber(n));
    return n;
  }
  bool boolean() {
    bool b = false;
    keep(c_.readBool(b));
    return b;
  }
  void skip() { keep(c_.skipValue()); }
  void enterObject() { keep(c_.enterObject()); }
  void enterArray() { keep(c_.enterArray()); }
  // Steps to the next member when its name is written plainly as name (Cursor::plainMemberNamed);
  // false, reading nothing, otherwise.
  bool nextMemberNamed(std::string_view name) { return !fault_ && c_.plainMemberNamed(name); }
  // Steps to the next member of the object entered, giving its decoded name; false at its end.
  bool nextMember(std::string_view& name) {
    if (fault_) return false;
    if (c_.plainMember(name)) return true;
    return nextMemberInGeneral(name);
  }
  // Steps to the next element of the array entered; false at its end.
  bool nextElement() {
    if (fault_) return false;
    auto more = c_.nextElement();
    if (!more) return keep(more.error());
    return *more;
  }

 private:
  // The general step, kept out of line so that the plain one costs no call.
  [[gnu::noinline]] bool nextMemberInGeneral(std::string_view& name) {
    StringToken t;
    auto more = c_.nextMember(t);
    if (!more) return keep(more.error());
    if (!*more) return false;
    if (t.plain()) {
      name = t.body;
    } else {
      name_.clear();
      appendDecoded(t, name_);
      name = name_;
    }
    return true;
  }

  bool keep(Status st) {
    if (st && !fault_) fault_ = std::move(*st);
    return false;
  }

  Cursor c_;
  std::optional<Error> fault_;
  std::string name_;
};

// Decodes record fields at a record cursor by the rules above, keeping the first refusal in st.
class FieldDecoder {
 public:
  FieldDecoder(RecordCursor& c, DecodeState& st) : c_(c), st_(st) {}

  RecordCursor& cursor() { return c_; }
  void fail(Error e) { st_.fail(std::move(e)); }

  void string(std::string& out, std::string_view field) {
    std::string_view plain;
    if (c_.plainString(plain)) {
      out.assign(plain);
    } else if (expect(Kind::String, field, "string")) {
      c_.string(out);
    }
  }
  // The same, the text given as a view: of the record's own text when it is plain, else of its
  // decoded form, written to the string room() gives.
  template <typename Room>
  void text(std::string_view& out, Room room, std::string_view field) {
    std::string_view plain;
    if (c_.plainString(plain)) {
      out = plain;
      return;
    }
    textInGeneral(out, room, field);
  }
  void uint64(uint64_t& out, std::string_view field) {
    uint64_t magnitude;
    bool negative;
    if (c_.plainInteger(false, magnitude, negative)) {
      out = magnitude;
      return;
    }
    uint64InGeneral(out, field);
  }
  void int64(int64_t& out, std::string_view field) {
    uint64_t magnitude;
    bool negative;
    if (c_.plainInteger(true, magnitude, negative)) {
      const auto v = static_cast<int64_t>(magnitude);
      out = negative ? -v : v;
      return;
    }
    int64InGeneral(out, field);
  }
  void boolean(bool& out, std::string_view field) {
    if (c_.plainBool(out)) return;
    if (expect(Kind::Bool, field, "bool")) out = c_.boolean();
  }
  // With plainText, also gives the text a value was read from when it was a plain string already
  // in the form appendRFC3339 writes, and empties it when the value was read otherwise; leaves it
  // as it is when out is left as it is.
  void time(Time& out, std::string_view field, std::string_view* plainText = nullptr);
  void bytes(Bytes& out, std::string_view field);

  // A nested object decodes over what an earlier repeated member left; a null removes it.
  template <typename T, typename F>
  void object(std::optional<T>& out, std::string_view field, F decodeMembers) {
    Kind k = c_.peek();
    if (k == Kind::Null) {
      c_.skip();
      out.reset();
      return;
    }
    if (k != Kind::Object) {
      fail(fieldTypeError(k, field, "object"));
      return c_.skip();
    }
    if (!out) out.emplace();
    decodeMembers(*this, *out);
  }

  // Calls f(fieldIndex) for each member of the object at the cursor, the cursor then at the
  // member's value; f must consume the value. Unknown members are skipped.
  // With order, each member's name is first compared with the field that came after the one
  // before last time, and the order is learnt as members come.
  template <size_t N, typename F>
  void members(const FieldTable<N>& fields, F f, FieldOrder<N>* order = nullptr) {
    c_.enterObject();
    std::string_view name;
    size_t before = N;
    while (true) {
      int k = -1;
      if (order) {
        // The guessed name is looked for where the next one starts, before any scan for its end.
        const int guess = order->next[before];
        if (guess >= 0 && c_.nextMemberNamed(fields.names[static_cast<size_t>(guess)])) k = guess;
      }
      if (k < 0) {
        if (!c_.nextMember(name)) break;
        k = fields.exact(name);
        if (k < 0) k = matchField(name, fields.names);
        if (order) order->next[before] = static_cast<int8_t>(k);
      }
      if (k < 0) {
        before = N;
        c_.skip();
      } else {
        before = static_cast<size_t>(k);
        f(k);
      }
    }
  }

 private:
  // The reads of numbers that are not plain integers (and their faults), kept out of line.
  [[gnu::noinline]] void uint64InGeneral(uint64_t& out, std::string_view field) {
    if (!expect(Kind::Number, field, "uint64")) return;
    std::string_view text = c_.number();
    if (auto n = parseUint64(text)) {
      out = *n;
    } else if (!c_.fault()) {
      fail(fieldNumberError(text, field, "uint64"));
    }
  }
  [[gnu::noinline]] void int64InGeneral(int64_t& out, std::string_view field) {
    if (!expect(Kind::Number, field, "int64")) return;
    std::string_view text = c_.number();
    if (auto n = parseInt64(text)) {
      out = *n;
    } else if (!c_.fault()) {
      fail(fieldNumberError(text, field, "int64"));
    }
  }
  // A value of the wrong kind is refused and passed over; a null is passed over.
  bool expect(Kind want, std::string_view field, std::string_view wantName) {
    Kind k = c_.peek();
    if (k == Kind::Null) {
      c_.skip();
      return false;
    }
    if (k != want) {
      fail(fieldTypeError(k, field, wantName));
      c_.skip();
      return false;
    }
    return true;
  }

  // The reads of a text that is not plain, kept out of line so that a plain one costs no call.
  template <typename Room>
  [[gnu::noinline]] void textInGeneral(std::string_view& out, Room& room, std::string_view field) {
    if (!expect(Kind::String, field, "string")) return;
    std::string& decoded = room();
    c_.string(decoded);
    if (!c_.fault()) out = decoded;
  }

  RecordCursor& c_;
  DecodeState& st_;
  std::string scratch_;
};

}  // namespace vesk::json
