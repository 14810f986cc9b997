#include <gtest/gtest.h>

#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/json_forms.h"

namespace vesk::json {
namespace {

TEST(Reader, KeepsNumberTextAndRawMembers) {
  auto v = parse(R"( {"a": 1.50e1, "b": [true, null, "x"], "a": -0} )");
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].value.text, "1.50e1");
  EXPECT_EQ(v->members[1].value.raw, R"([true, null, "x"])");
  EXPECT_EQ(v->find("a")->text, "-0");  // the later repeated member
}

TEST(Reader, DecodesEscapesAndReplacesInvalidText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u2028")", "\xc3\xa9\xe2\x80\xa8"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},    // unpaired high surrogate
      {R"("\ude00x")", "\xef\xbf\xbdx"},  // unpaired low surrogate
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // high surrogate before a non-surrogate
      {"\"a\xff\xfe\"", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xff\\n\"", "\xef\xbf\xbd\n"},
      // Runs longer than sixteen bytes between escapes, with valid and invalid UTF-8.
      {R"("abcdefghijklmnopqrstuvwxyz\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\\0123456789abcdefghij")",
       "abcdefghijklmnopqrstuvwxyz\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\\0123456789abcdefghij"},
      {"\"0123456789abcdef\xc3\xa9 0123456789abcdef\\t0123456789abcdef\xe2\x82\xac\"",
       "0123456789abcdef\xc3\xa9 0123456789abcdef\t0123456789abcdef\xe2\x82\xac"},
      {"\"0123456789abcdef\xc3\\u0041 0123456789abcdef\xff\xfe 0123456789abcdef\"",
       "0123456789abcdef\xef\xbf\xbd"
       "A 0123456789abcdef\xef\xbf\xbd\xef\xbf\xbd 0123456789abcdef"},
      {"\"0123456789abcdef0123456789abcdef\xe2\x82\"",
       "0123456789abcdef0123456789abcdef\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->text, c.want) << c.in;
  }
}

TEST(Reader, RefusesInvalidText) {
  const char* bad[] = {"",    "{",   "[1,]",     "{\"a\" 1}", "01",    "1.",    "-",   "1e",
                       "tru", "\"a", "\"\\x\"",  "\"\x01\"",  "{1:2}", "[1 2]", "1 2", "\"\\u12\"",
                       "nul", "+1",  "{\"a\":}", ".5",        "[",     "}"};
  for (const char* in : bad) EXPECT_FALSE(parse(in).ok()) << in;
  EXPECT_EQ(parse("").error().message(), "unexpected end of JSON input");
  // The fault is named the same after a long run of plain text.
  const std::string run = "0123456789abcdef\xc3\xa9 0123456789abcdef";
  for (std::string_view tail : {"\x01\"", "\\x\"", "\\u12\"", ""}) {
    auto shortText = parse("\"" + std::string(tail));
    auto longText = parse("\"" + run + std::string(tail));
    ASSERT_FALSE(shortText.ok());
    ASSERT_FALSE(longText.ok());
    EXPECT_EQ(longText.error().message(), shortText.error().message()) << tail;
  }
}

TEST(Reader, BoundsNestingWithoutRecursingPastTheLimit) {
  std::string deep(4 << 20, '[');  // a 4 MiB line of brackets
  auto v = parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "exceeded max depth");
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok).ok());
  std::string over = "[" + ok + "]";
  EXPECT_FALSE(parse(over).ok());
}

TEST(Decode, CaseFoldingMatchesFieldNames) {
  const std::string_view fields[] = {"tenant_id", "sequence", "key_id"};
  EXPECT_EQ(matchField("tenant_id", fields), 0);
  EXPECT_EQ(matchField("Tenant_ID", fields), 0);
  EXPECT_EQ(matchField("SEQUENCE", fields), 1);
  EXPECT_EQ(matchField("\xe2\x84\xaa"
                       "ey_id",
                       fields),
            2);  // KELVIN SIGN folds onto k
  EXPECT_EQ(matchField("sequence ", fields), -1);
  EXPECT_EQ(matchField("tenantid", fields), -1);
}

TEST(Decode, IntegersAreStrict) {
  struct Case {
    const char* text;
    bool uintOK, intOK;
  } cases[] = {
      {"0", true, true},
      {"18446744073709551615", true, false},
      {"18446744073709551616", false, false},
      {"-1", false, true},
      {"-9223372036854775808", false, true},
      {"-9223372036854775809", false, false},
      {"1.0", false, false},
      {"1e3", false, false},
      {"-0", false, true},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok());
    DecodeState a, b;
    uint64_t u = 7;
    int64_t i = 7;
    decodeUint64(*v, u, a, "f");
    decodeInt64(*v, i, b, "f");
    EXPECT_EQ(!a.first, c.uintOK) << c.text;
    EXPECT_EQ(!b.first, c.intOK) << c.text;
  }
  DecodeState st;
  uint64_t u = 7;
  decodeUint64(*parse("\"7\""), u, st, "f");
  EXPECT_TRUE(st.first);  // a quoted number is a string
}

TEST(Decode, NullLeavesFieldsAndBytesAreBase64) {
  DecodeState st;
  std::string s = "kept";
  decodeString(*parse("null"), s, st, "f");
  EXPECT_EQ(s, "kept");
  Bytes b;
  decodeBytes(*parse("\"AQID\""), b, st, "f");
  EXPECT_EQ(b, (Bytes{1, 2, 3}));
  decodeBytes(*parse("\"AQI\""), b, st, "f");
  EXPECT_TRUE(st.first);
  EXPECT_EQ(b, (Bytes{1, 2, 3}));
}

TEST(Writer, EscapesAndIndents) {
  Writer w(2);
  w.beginObject().key("a").string("<&>\xe2\x80\xa8\b\f\x01\n\"\xff").key("l").beginArray();
  w.integer(-1).unsignedInteger(2).endArray().key("e").beginArray().endArray();
  w.key("o").beginObject().endObject().endObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": \"\\u003c\\u0026\\u003e\\u2028\\u0008\\u000c\\u0001\\n\\\"\\ufffd\",\n"
            "  \"l\": [\n    -1,\n    2\n  ],\n  \"e\": [],\n  \"o\": {}\n}");
  Writer c;
  c.beginObject().key("a").beginArray().boolean(true).null().endArray().endObject();
  EXPECT_EQ(c.str(), "{\"a\":[true,null]}");
}

}  // namespace
}  // namespace vesk::json
