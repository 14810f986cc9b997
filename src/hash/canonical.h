#pragma once
// Canonical JSON: the one byte string that every digest and signature covers. No white space,
// members in ascending byte order of their keys, strings with a fixed set of escapes and invalid
// UTF-8 replaced by U+FFFD, numbers as exact decimal expansions without exponent.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace vesk::hash {

// "hash: trailing JSON after the first value": a second complete value follows the first.
extern const Sentinel ErrTrailingJSON;

namespace canon {

struct Value;
struct Member;
using List = std::vector<Value>;
// A mapping from text keys to values. Keys are meant to be distinct; when one repeats, the later
// member wins, as for a JSON object.
using Map = std::vector<Member>;

// A number kept as its JSON text, written in canonical number form.
struct NumberText {
  std::string text;
};

// JSON text that is read as one value and then written canonically.
struct RawJSON {
  std::string text;
};

// A record: written as one JSON value by the general writer, read back, and written canonically,
// so that its members come out sorted and its numbers in canonical form. The writer fails for a
// value it cannot represent; typeName names the record in that message.
struct Record {
  std::string typeName;
  std::function<Status(json::Writer&)> write;
};

// One value of canonical JSON. A point in time given directly is written in UTC; inside a record
// it keeps its own offset.
struct Value {
  using Data = std::variant<std::monostate, bool, std::string, NumberText, int64_t, uint64_t,
                            double, Time, RawJSON, List, Map, Record>;
  Data data;

  Value() = default;
  // The constructors below are defined after Member: constructing the variant needs every
  // alternative complete, and a mapping's element type is not complete before that.
  Value(std::nullptr_t);  // NOLINT(implicit)
  // Preferred over the integer templates, so a bool stays a boolean.
  Value(bool b);                         // NOLINT(implicit)
  Value(std::string s);                  // NOLINT(implicit)
  Value(std::string_view s);             // NOLINT(implicit)
  Value(const char* s);                  // NOLINT(implicit)
  Value(std::signed_integral auto v);    // NOLINT(implicit)
  Value(std::unsigned_integral auto v);  // NOLINT(implicit)
  Value(double v);                       // NOLINT(implicit)
  Value(float v);                        // NOLINT(implicit)
  Value(const Time& t);                  // NOLINT(implicit)
  Value(NumberText n);                   // NOLINT(implicit)
  Value(RawJSON r);                      // NOLINT(implicit)
  Value(List l);                         // NOLINT(implicit)
  Value(Map m);                          // NOLINT(implicit)
  Value(Record r);                       // NOLINT(implicit)
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(std::string_view s) : data(std::string(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
Value::Value(std::signed_integral auto v) : data(int64_t{v}) {}
Value::Value(std::unsigned_integral auto v) : data(uint64_t{v}) {}
inline Value::Value(double v) : data(v) {}
inline Value::Value(float v) : data(static_cast<double>(v)) {}
inline Value::Value(const Time& t) : data(t) {}
inline Value::Value(NumberText n) : data(std::move(n)) {}
inline Value::Value(RawJSON r) : data(std::move(r)) {}
inline Value::Value(List l) : data(std::move(l)) {}
inline Value::Value(Map m) : data(std::move(m)) {}
inline Value::Value(Record r) : data(std::move(r)) {}

}  // namespace canon

// The canonical bytes of a value; on error no output at all.
Expected<std::string> CanonicalJSON(const canon::Value& v);
// The canonical bytes of a value read from JSON (numbers as their text, a repeated member: the
// later one wins).
Expected<std::string> CanonicalJSON(const json::Value& v);

// Reads exactly one JSON value with optional white space around it. A complete second value is
// ErrTrailingJSON; other data after the value is ErrTrailingJSON with the reader's error as
// detail. The string views in the result (raw) point into text.
Expected<json::Value> decodeJSON(std::string_view text);

// The writers below append to out. On error, out may hold a partial text; CanonicalJSON discards
// it.
Status writeCanonical(std::string& out, const canon::Value& v);
Status writeCanonical(std::string& out, const json::Value& v);
void writeBool(std::string& out, bool b);
void writeSignedInt(std::string& out, int64_t v);
void writeUnsignedInt(std::string& out, uint64_t v);
// Number text in canonical form.
Status writeNumber(std::string& out, const canon::NumberText& n);
Status writeJSONNumber(std::string& out, std::string_view text);
// Raw JSON text: decoded, then written canonically.
Status writeRawMessage(std::string& out, std::string_view text);
Status writeCanonicalSlice(std::string& out, const canon::List& list);
Status writeCanonicalMap(std::string& out, const canon::Map& map);
// A record: general JSON form, read back, written canonically.
Status writeCanonicalOther(std::string& out, const canon::Record& record);
// A JSON string with the canonical escapes.
void writeCanonicalString(std::string& out, std::string_view s);
// A point in time as a JSON string in UTC.
void writeCanonicalTime(std::string& out, const Time& t);

}  // namespace vesk::hash
