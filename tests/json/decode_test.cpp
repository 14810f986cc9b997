// The integer texts record fields accept, at and past the bounds of their types, and numbers and
// booleans read from record text in every form they can be written.
#include "json/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::json {
namespace {

TEST(IntegerTexts, UnsignedAtAndPastTheBounds) {
  const std::pair<std::string, std::optional<uint64_t>> rows[] = {
      {"0", 0},
      {"9", 9},
      {"1234567890123456789", 1234567890123456789u},
      {"9999999999999999999", 9999999999999999999u},
      {"10000000000000000000", 10000000000000000000u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1a", std::nullopt},
      {"1/", std::nullopt},
      {"1:", std::nullopt},
      {"1844674407370955161a", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parseUint64(text), want) << text;
}

TEST(IntegerTexts, SignedAtAndPastTheBounds) {
  const std::pair<std::string, std::optional<int64_t>> rows[] = {
      {"0", 0},
      {"-0", 0},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parseInt64(text), want) << text;
}

// Integers and booleans written plainly are read on a short path and everything else on the
// general one; both must give the same values, refusals and syntax faults.
TEST(RecordFields, NumbersAndBooleansReadAlikeInEveryForm) {
  struct Row {
    std::string text;
    uint64_t u;
    int64_t i;
    bool b;
    std::string refusal;  // the first field refused, or empty
    std::string fault;    // the syntax fault, or empty (after one, the values are of no account)
  };
  const Row rows[] = {
      {R"({"u":7,"i":-7,"b":true})", 7, -7, true, "", ""},
      {R"({ "u" : 0 , "i" : -0 , "b" : false })", 0, 0, false, "", ""},
      {R"({"u":999999999999999999,"i":-999999999999999999})", 999999999999999999u,
       -999999999999999999, true, "", ""},
      {R"({"u":18446744073709551615,"i":-9223372036854775808,"b":false})", UINT64_MAX, INT64_MIN,
       false, "", ""},
      {R"({"i":9223372036854775807,"u":1,"u":2})", 2, INT64_MAX, true, "", ""},
      {R"({"u":null,"i":null,"b":null})", 42, 42, true, "", ""},
      {R"({"u":18446744073709551616})", 42, 42, true,
       "cannot decode number 18446744073709551616 into field u of type uint64", ""},
      {R"({"i":-9223372036854775809})", 42, 42, true,
       "cannot decode number -9223372036854775809 into field i of type int64", ""},
      {R"({"u":-1,"i":3})", 42, 3, true, "cannot decode number -1 into field u of type uint64", ""},
      {R"({"u":1.5})", 42, 42, true, "cannot decode number 1.5 into field u of type uint64", ""},
      {R"({"i":1e3})", 42, 42, true, "cannot decode number 1e3 into field i of type int64", ""},
      {R"({"i":-2E+1})", 42, 42, true, "cannot decode number -2E+1 into field i of type int64", ""},
      {R"({"u":"7"})", 42, 42, true, "cannot decode JSON string into field u of type uint64", ""},
      {R"({"b":1})", 42, 42, true, "cannot decode JSON number into field b of type bool", ""},
      {R"({"u":01})", 42, 42, true, "", "invalid character '1' after object key:value pair"},
      {R"({"i":-,"u":1})", 42, 42, true, "", "invalid character ',' in numeric literal"},
      {R"({"i":-})", 42, 42, true, "", "invalid character '}' in numeric literal"},
      {R"({"u":1)", 42, 42, true, "", "unexpected end of JSON input"},
      {R"({"b":truex})", 42, 42, true, "", "invalid character 'x' after object key:value pair"},
      {R"({"b":fals})", 42, 42, true, "", "invalid character '}' in literal"},
      {R"({"b":false)", 42, 42, true, "", "unexpected end of JSON input"},
      {R"({"b":tru)", 42, 42, true, "", "unexpected end of JSON input"},
  };
  constexpr FieldTable kFields({"u", "i", "b"});
  for (const Row& r : rows) {
    RecordCursor c(r.text);
    DecodeState st;
    FieldDecoder d(c, st);
    uint64_t u = 42;
    int64_t i = 42;
    bool b = true;
    d.members(kFields, [&](int k) {
      if (k == 0) return d.uint64(u, "u");
      if (k == 1) return d.int64(i, "i");
      d.boolean(b, "b");
    });
    EXPECT_EQ(c.fault() ? c.fault()->message() : "", r.fault) << r.text;
    if (c.fault()) continue;
    EXPECT_EQ(u, r.u) << r.text;
    EXPECT_EQ(i, r.i) << r.text;
    EXPECT_EQ(b, r.b) << r.text;
    EXPECT_EQ(st.first ? st.first->message() : "", r.refusal) << r.text;
  }
}

}  // namespace
}  // namespace vesk::json
