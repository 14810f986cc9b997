/*
 * Pins the exact bytes that CanonicalJSON and CanonicalJSONRaw write and the exact messages with
 * which they refuse a value. Input arrives as trees of List and Map, as raw JSON text, or as a
 * Record that writes itself through json::Writer, and the tables expect the same form from each:
 * keys sorted, no white space, one spelling per number. Accepted input goes through canonical and
 * canonicalRaw, which turn an error into a test failure; tests of refusals call the functions
 * directly because they need the error itself.
 */
#include "hash/canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"
#include "support/json_forms.h"
#include "util/timepoint.h"

namespace vesk::hash {
namespace {

using canon::List;
using canon::Map;
using canon::NumberText;
using canon::RawJSON;
using canon::Record;

// An error is recorded without stopping the test, and an empty string takes the place of the
// result. No JSON value is written as empty text, so the caller's comparison fails too, while the
// remaining rows of its table still run.
std::string canonical(const canon::Value& v) {
  auto got = CanonicalJSON(v);
  EXPECT_TRUE(got.ok()) << got.error().message();
  return got.ok() ? *got : std::string();
}

std::string canonicalRaw(std::string_view text) {
  auto got = CanonicalJSONRaw(text);
  EXPECT_TRUE(got.ok()) << text << ": " << got.error().message();
  return got.ok() ? *got : std::string();
}

// The offset in s survives in the Time: the record tests below get +02:00 back, while a Time used
// directly as a value is moved to UTC.
Time timeOf(std::string_view s) {
  auto t = parseRFC3339(s);
  EXPECT_TRUE(t.ok()) << s;
  return *t;
}

// The integer limits show that integers do not pass through a double, which could not hold
// 18446744073709551615. A double is written with the shortest digits that read back the same, then
// filled with zeros: 2^60 is 1152921504606846976 but appears as 1152921504606847000. Times move to
// UTC and lose trailing zeros of the fraction: 23:59:59 at -01:30 on 30 June becomes 01:29:59Z on
// 1 July.
TEST(CanonicalJSON, WritesEveryKindOfValue) {
  struct Case {
    const char* name;
    canon::Value in;
    std::string want;
  } cases[] = {
      {"null", nullptr, "null"},
      {"default", canon::Value(), "null"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"text", "hi", R"("hi")"},
      {"number text", NumberText{"1.50e1"}, "15"},
      {"int8", int8_t{-128}, "-128"},
      {"int16", int16_t{-300}, "-300"},
      {"int32", int32_t{7}, "7"},
      {"int64 min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"uint8", uint8_t{255}, "255"},
      {"uint16", uint16_t{65535}, "65535"},
      {"uint32", uint32_t{4294967295u}, "4294967295"},
      {"uint64 max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"double", 0.1, "0.1"},
      {"float widened exactly", 0.5f, "0.5"},
      {"float 2^60", std::ldexp(1.0, 60), "1152921504606847000"},
      {"time in UTC", timeOf("2024-01-01T02:00:00.500+02:00"), R"("2024-01-01T00:00:00.5Z")"},
      {"time without fraction", timeOf("2024-06-30T23:59:59-01:30"), R"("2024-07-01T01:29:59Z")"},
      {"time nanoseconds", timeOf("2024-01-01T00:00:00.000000001Z"),
       R"("2024-01-01T00:00:00.000000001Z")"},
      {"raw", RawJSON{R"( { "x" : 1.50e1 , "a" : "y" } )"}, R"({"a":"y","x":15})"},
      {"empty list", List{}, "[]"},
      {"empty mapping", Map{}, "{}"},
      {"list", List{1, "a", nullptr, List{}}, R"([1,"a",null,[]])"},
      {"mapping", Map{{"b", 1}, {"a", List{true, nullptr}}}, R"({"a":[true,null],"b":1})"},
      {"nested", Map{{"z", Map{{"y", RawJSON{"[1e2]"}}, {"x", NumberText{"-0.0"}}}}},
       R"({"z":{"x":0,"y":[100]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.want) << c.name;
}

// Byte order and UTF-16 order differ for U+FFFF (EF BF BF) and U+10000 (F0 90 80 80): UTF-16 would
// put the second first, because it starts with the surrogate D800. Sorting must also come before
// escaping: "<" is byte 3C, between ";" (3B) and "=" (3D), but its escaped form starts with a
// backslash (5C) and would land after both.
TEST(CanonicalJSON, OrdersKeysByUTF8Bytes) {
  struct Case {
    const char* name;
    Map in;
    std::string want;
  } cases[] = {
      {"upper case before lower, prefix first, non-ASCII last",
       Map{{"a", 1}, {"B", 2}, {"aa", 3}, {"\xc3\xa1", 4}},
       "{\"B\":2,\"a\":1,\"aa\":3,\"\xc3\xa1\":4}"},
      {"U+FFFF before U+10000", Map{{"\xf0\x90\x80\x80", 1}, {"\xef\xbf\xbf", 2}},
       "{\"\xef\xbf\xbf\":2,\"\xf0\x90\x80\x80\":1}"},
      {"the empty key first", Map{{"a", 1}, {"", 2}}, R"({"":2,"a":1})"},
      {"order on keys before escaping", Map{{"<", 1}, {";", 2}, {"=", 3}},
       R"({";":2,"\u003c":1,"=":3})"},
      {"a repeated key: the later wins", Map{{"k", 1}, {"j", 0}, {"k", 2}}, R"({"j":0,"k":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.want) << c.name;
}

// Malformed UTF-8 is replaced byte by byte, not sequence by sequence: the two bytes E2 80 give two
// U+FFFD and the encoded surrogate ED A0 80 gives three. Well-formed text stays as it is, DEL and
// four-byte characters included, except for quotes, backslashes, control characters, "<", ">",
// "&", U+2028 and U+2029.
TEST(CanonicalJSON, EscapesStrings) {
  struct Case {
    // std::string rather than const char*, because one input holds a zero byte and needs its
    // explicit length of 6 to keep it.
    std::string in, want;
  } cases[] = {
      {"a<b&c>d", R"("a\u003cb\u0026c\u003ed")"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"\xc3\xa9/", "\"\xc3\xa9/\""},
      {"\x7f", "\"\x7f\""},
      {"\t\x01", R"("\t\u0001")"},
      {std::string("\b\f\n\r\x1f\0", 6), R"("\b\f\n\r\u001f\u0000")"},
      {"\"\\", R"("\"\\")"},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // truncated sequence
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong "/"
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    // Labelled with the expected text, which stays readable where the input is malformed or holds
    // control bytes.
    EXPECT_EQ(canonical(c.in), c.want) << c.want;
    // Keys follow the same rules.
    EXPECT_EQ(canonical(Map{{c.in, 0}}), "{" + c.want + ":0}") << c.want;
  }
}

TEST(CanonicalJSON, ReadsRawJSONText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({ "x" : 1.50e1 , "a" : "y" })", R"({"a":"y","x":15})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":{"d":[1, 2.0, -0],"c":"\u003c\/\u00e9"},"a":{}})",
       "{\"a\":{},\"b\":{\"c\":\"\\u003c/\xc3\xa9\",\"d\":[1,2,0]}}"},
      {"\"\\ud800\"", "\"\xef\xbf\xbd\""},
      {"\"\xff\"", "\"\xef\xbf\xbd\""},
      {" \n\t\r[ true ,false, null ]\n ", "[true,false,null]"},
      {"\"\\b\\f\\u2028\"", R"("\b\f\u2028")"},
      {R"({"k":{"k":1,"k":{"z":0,"y":1}}})", R"({"k":{"k":{"y":1,"z":0}}})"},
      // Keys ordered by their decoded bytes, whatever escapes spell them.
      {R"({"\u003c":1,";":2,"\u003d":3})", R"({";":2,"\u003c":1,"=":3})"},
      {R"({"k":1,"j":0,"k":2})", R"({"j":0,"k":2})"},
      {R"({"b":[{"d":1,"c":{"f":0,"e":[{"h":1,"g":2}]}}],"a":3,"b":null})", R"({"a":3,"b":null})"},
      {R"([{"b":[{"d":1,"c":2}],"a":[]},{"y":{"x":0}}])",
       R"([{"a":[],"b":[{"c":2,"d":1}]},{"y":{"x":0}}])"},
      // A value a repeated key replaces is never written, so a number it could not be written
      // with does not count, however deep.
      {R"({"a":1e200000,"a":1})", R"({"a":1})"},
      {R"({"a":[2,{"b":1e200000}],"c":0,"a":2})", R"({"a":2,"c":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalRaw(c.in), c.want) << c.in;
}

// In the raw literal \t is a JSON escape of two characters, not a tab, and it comes back as the
// same escape; the space inside "a b" stays too.
TEST(CanonicalJSON, OutputHoldsNoWhiteSpaceOutsideStrings) {
  const char* text = R"({
    "list" : [ 1 , 2 , { "in" : "a b\tc" } ] ,
    "n"    : 1.0e+1
  })";
  auto got = canonicalRaw(text);
  EXPECT_EQ(got, R"({"list":[1,2,{"in":"a b\tc"}],"n":10})");
  // The same text parsed first and passed on as a value has to give the same bytes as the raw
  // route.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  auto fromValue = CanonicalJSON(*parsed);
  ASSERT_TRUE(fromValue.ok());
  EXPECT_EQ(*fromValue, got);
}

// The wording depends on what follows the first value. If a second value can be read, the message
// stops at "after the first value"; if reading it fails, the cause is added. "01" belongs to the
// first kind, since a JSON number ends after a leading 0 and the 1 counts as another value. Text
// with no first value at all gets no mention of trailing JSON.
TEST(CanonicalJSON, RefusesRawTextThatIsNotOneValue) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1 2", "hash: raw message is not valid JSON: hash: trailing JSON after the first value"},
      {"{} []", "hash: raw message is not valid JSON: hash: trailing JSON after the first value"},
      {"1 x",
       "hash: raw message is not valid JSON: hash: trailing JSON after the first value: invalid "
       "character 'x' looking for beginning of value"},
      {"[1]]",
       "hash: raw message is not valid JSON: hash: trailing JSON after the first value: invalid "
       "character ']' looking for beginning of value"},
      {"1 [",
       "hash: raw message is not valid JSON: hash: trailing JSON after the first value: "
       "unexpected end of JSON input"},
      {"", "hash: raw message is not valid JSON: unexpected end of JSON input"},
      {"   ", "hash: raw message is not valid JSON: unexpected end of JSON input"},
      {"{\"a\":}",
       "hash: raw message is not valid JSON: invalid character '}' looking for beginning of "
       "value"},
      {"01", "hash: raw message is not valid JSON: hash: trailing JSON after the first value"},
  };
  for (const auto& c : cases) {
    auto got = CanonicalJSONRaw(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
  // The error kind has to survive both the prefix put in front and the cause added behind, so
  // callers can test for it without comparing messages.
  EXPECT_TRUE(CanonicalJSONRaw("1 2").error().is(ErrTrailingJSON));
  EXPECT_TRUE(CanonicalJSONRaw("1 x").error().is(ErrTrailingJSON));

  // decodeJSON reports the bare error; the "raw message is not valid JSON" prefix belongs to the
  // canonicalising call.
  auto direct = decodeJSON("1 2");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(), "hash: trailing JSON after the first value");
}

TEST(CanonicalJSON, DeepNestingIsRefusedNotRecursed) {
  // Neither input is ever closed, so the depth limit has to be reported before the end of the text
  // is.
  for (char open : {'[', '{'}) {
    std::string deep(4 << 20, open);
    // A brace directly inside a brace is a syntax error, not nesting, so objects need a key at
    // each level: 100000 times the five characters {"a": instead of the 4194304 brackets used for
    // lists.
    if (open == '{') {
      deep.clear();
      for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    }
    auto got = CanonicalJSONRaw(deep);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "hash: raw message is not valid JSON: exceeded max depth");
  }
  // Exactly kMaxDepth levels are still accepted, which fixes the limit from the other side. The
  // text is already canonical, so it comes back unchanged.
  std::string ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_EQ(canonicalRaw(ok), ok);
}

// Which error is reported depends on the order of writing, not of reading: in
// {"b":1e200001,"a":[0,1e200002,1e200003]} the key "a" is written first, 0 passes, and 1e200002 is
// named. The two number limits are separate: 10e100000 has an allowed exponent but would need
// 100002 digits. As number text "01" is an invalid number, whereas as raw text it is a number with
// trailing JSON.
TEST(CanonicalJSON, FirstErrorEndsTheWholeValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    canon::Value in;
    std::string want;
  } cases[] = {
      {"NaN in a list", List{1, nan}, "hash: non-finite float cannot be canonicalised"},
      {"infinity in a mapping", Map{{"a", 1}, {"b", std::numeric_limits<float>::infinity()}},
       "hash: non-finite float cannot be canonicalised"},
      {"bad number text", Map{{"n", NumberText{"01"}}}, R"(hash: invalid JSON number "01")"},
      {"empty number text", List{NumberText{""}}, "hash: empty JSON number"},
      {"number in raw text", RawJSON{"[1e100001]"},
       R"(hash: JSON number "1e100001" exponent exceeds 100000)"},
      {"number expanding too far", RawJSON{R"({"a":10e100000})"},
       R"(hash: JSON number "10e100000" expands beyond 100000 digits)"},
      {"bad raw text nested", List{Map{{"r", RawJSON{"1 2"}}}},
       "hash: raw message is not valid JSON: hash: trailing JSON after the first value"},
      // In raw text as in a mapping, the first value in the written order: keys sorted, a
      // repeated key's last value.
      {"first number in key order", RawJSON{R"({"b":1e200001,"a":[0,1e200002,1e200003]})"},
       R"(hash: JSON number "1e200002" exponent exceeds 100000)"},
      {"the value a repeated key keeps", RawJSON{R"({"a":1,"b":1e200001,"a":1e200000})"},
       R"(hash: JSON number "1e200000" exponent exceeds 100000)"},
  };
  for (const auto& c : cases) {
    auto got = CanonicalJSON(c.in);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

// A record as its own writer would put it: fields in declared order, an absent sub-record as
// null, a point in time in its own offset.
Record treeHead(Time t, int64_t size) {
  // t and size are captured by value because the lambda runs after treeHead has returned. The keys
  // are written out of order on purpose of the tests, which expect them sorted.
  return Record{"TreeHead", [t, size](json::Writer& w) -> Status {
                  w.beginObject();
                  w.key("tree_size").integer(size);
                  w.key("root_hash").string("ab<c");
                  w.key("timestamp");
                  // A Status that holds something is an error, and nullopt means success.
                  // Returning here leaves the object unfinished, which is fine because the whole
                  // result is then an error.
                  if (auto err = writeRecordTime(w, t)) return err;
                  w.key("witness").null();
                  w.key("extra").beginArray().unsignedInteger(1).boolean(false).endArray();
                  w.endObject();
                  return std::nullopt;
                }};
}

// The record's own text is canonicalised again: keys are sorted and "<" is escaped, but a time is
// by then only a string, so it keeps +02:00 instead of moving to UTC. A default Time is written as
// the first second of year 1.
TEST(CanonicalJSON, WritesRecordsThroughTheirJSONForm) {
  struct Case {
    const char* name;
    canon::Value in;
    std::string want;
  } cases[] = {
      {"a time keeps its own offset", treeHead(timeOf("2024-01-01T02:00:00.500+02:00"), 3),
       R"({"extra":[1,false],"root_hash":"ab\u003cc","timestamp":"2024-01-01T02:00:00.5+02:00","tree_size":3,"witness":null})"},
      {"the zero time", treeHead(Time{}, 0),
       R"({"extra":[1,false],"root_hash":"ab\u003cc","timestamp":"0001-01-01T00:00:00Z","tree_size":0,"witness":null})"},
      {"a record inside a mapping", Map{{"head", treeHead(Time{}, -1)}, {"a", 1}},
       R"({"a":1,"head":{"extra":[1,false],"root_hash":"ab\u003cc","timestamp":"0001-01-01T00:00:00Z","tree_size":-1,"witness":null}})"},
      {"a scalar record",
       Record{"Tier",
              [](json::Writer& w) -> Status {
                // A record does not have to be an object; a single scalar is a complete value.
                w.integer(-1);
                return std::nullopt;
              }},
       "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.want) << c.name;
}

TEST(CanonicalJSON, RefusesRecordsTheWriterCannotWrite) {
  // Built from a civil date because RFC 3339 text has only four digits for the year.
  Time far{civilToUnix(10000, 1, 1, 0, 0, 0), 0, 0};
  // The message names the record's type and carries the writer's own error, even though the record
  // sits inside a list.
  auto got = CanonicalJSON(List{treeHead(far, 1)});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "hash: unsupported type TreeHead: time: year 10000 outside of range [0,9999]");

  // The year is judged in the time's own offset: 9999-12-31T23:00:00-05:00 is in year 10000 in
  // UTC but in 9999 where it was written.
  Time late = timeOf("9999-12-31T23:00:00-05:00");
  EXPECT_TRUE(CanonicalJSON(treeHead(late, 1)).ok());

  // A record without a writer function is refused with an error. Only the start of the message is
  // compared: rfind with position 0 can match nowhere but at the front.
  auto unwritten = CanonicalJSON(Record{"Opaque", nullptr});
  ASSERT_FALSE(unwritten.ok());
  EXPECT_EQ(unwritten.error().message().rfind("hash: unsupported type Opaque: ", 0), 0u);
}

}  // namespace
}  // namespace vesk::hash
