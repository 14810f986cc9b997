#include "json/cursor.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/value.h"

namespace vesk::json {
namespace {

// Every way a text can fail, with the message written out by hand: the whole-value check and
// the tree reader both report the first fault in the text.
TEST(Cursor, NamesTheFirstFaultOfTheText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {"[1", "unexpected end of JSON input"},
      {"01", "invalid character '1' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"1.", "unexpected end of JSON input"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal"},
      {"nul", "unexpected end of JSON input"},
      {"folse", "invalid character 'o' in literal"},
      {"\"a", "unexpected end of JSON input"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"\"\\", "unexpected end of JSON input"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"}", "invalid character '}' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      // The first fault counts, however many follow.
      {"[1,{\"a\":tru},x]", "invalid character '}' in literal"},
  };
  for (const auto& c : cases) {
    auto checked = validate(c.in);
    ASSERT_TRUE(checked) << c.in;
    EXPECT_EQ(checked->message(), c.want) << c.in;
    auto tree = parse(c.in);
    ASSERT_FALSE(tree.ok()) << c.in;
    EXPECT_EQ(tree.error().message(), c.want) << c.in;
  }
}

TEST(Cursor, ReadsTokensAsViewsOfTheText) {
  const std::string text = R"( {"plain":"abc", "esc\u0061ped" : ["x\n", -1.5e+3, true, null],)"
                           "\n \"high\":\"h\xc3\xa9\", "
                           R"("skip":{"a":[{}, []]}, "last":false} )";
  Cursor c(text);
  ASSERT_EQ(c.peek(), Kind::Object);
  ASSERT_FALSE(c.enterObject());
  EXPECT_EQ(c.depth(), 1);

  StringToken name, value;
  ASSERT_EQ(c.nextMember(name).value(), true);
  EXPECT_EQ(name.body, "plain");
  ASSERT_FALSE(c.readString(value));
  EXPECT_EQ(value.body, "abc");
  EXPECT_TRUE(value.plain());

  ASSERT_EQ(c.nextMember(name).value(), true);
  EXPECT_EQ(name.body, "esc\\u0061ped");
  EXPECT_TRUE(name.escaped);
  std::string decoded;
  appendDecoded(name, decoded);
  EXPECT_EQ(decoded, "escaped");

  ASSERT_EQ(c.peek(), Kind::Array);
  ASSERT_FALSE(c.enterArray());
  EXPECT_EQ(c.depth(), 2);
  ASSERT_EQ(c.nextElement().value(), true);
  std::string s;
  ASSERT_FALSE(c.readString(s));
  EXPECT_EQ(s, "x\n");
  ASSERT_EQ(c.nextElement().value(), true);
  std::string_view number;
  ASSERT_FALSE(c.readNumber(number));
  EXPECT_EQ(number, "-1.5e+3");
  ASSERT_EQ(c.nextElement().value(), true);
  bool b = false;
  ASSERT_FALSE(c.readBool(b));
  EXPECT_TRUE(b);
  ASSERT_EQ(c.nextElement().value(), true);
  ASSERT_EQ(c.peek(), Kind::Null);
  ASSERT_FALSE(c.readNull());
  ASSERT_EQ(c.nextElement().value(), false);
  EXPECT_EQ(c.depth(), 1);

  ASSERT_EQ(c.nextMember(name).value(), true);
  ASSERT_FALSE(c.readString(value));
  EXPECT_TRUE(value.high);
  EXPECT_TRUE(value.plain());  // valid UTF-8 needs no decoding

  ASSERT_EQ(c.nextMember(name).value(), true);
  EXPECT_EQ(name.body, "skip");
  ASSERT_FALSE(c.skipValue());
  EXPECT_EQ(c.depth(), 1);

  ASSERT_EQ(c.nextMember(name).value(), true);
  ASSERT_FALSE(c.readBool(b));
  EXPECT_FALSE(b);
  ASSERT_EQ(c.nextMember(name).value(), false);
  EXPECT_EQ(c.depth(), 0);
  EXPECT_TRUE(c.atEnd());
}

// A read that fails moves nothing: the caller can try another read at the same place.
TEST(Cursor, FailedReadLeavesThePositionUnchanged) {
  struct Case {
    std::string in;
    std::function<Status(Cursor&)> read;
    std::string want;
  } cases[] = {
      {R"("a\x")",
       [](Cursor& c) {
         std::string s;
         return c.readString(s);
       },
       "invalid character 'x' in string escape code"},
      {"1.x",
       [](Cursor& c) {
         std::string_view n;
         return c.readNumber(n);
       },
       "invalid character 'x' after decimal point in numeric literal"},
      {"\"s\"",
       [](Cursor& c) {
         std::string_view n;
         return c.readNumber(n);
       },
       "invalid character '\"' looking for beginning of value"},
      {"trie",
       [](Cursor& c) {
         bool b;
         return c.readBool(b);
       },
       "invalid character 'i' in literal"},
      {"[1,[2,}]", [](Cursor& c) { return c.skipValue(); },
       "invalid character '}' looking for beginning of value"},
      {"{}", [](Cursor& c) { return c.enterArray(); },
       "invalid character '{' looking for beginning of value"},
      {R"({"a" 1})",
       [](Cursor& c) -> Status {
         StringToken name;
         auto more = c.nextMember(name);
         if (!more) return more.error();
         return std::nullopt;
       },
       "invalid character '1' after object key"},
  };
  for (auto& c : cases) {
    Cursor cur(c.in);
    // Members are read inside their object.
    if (c.in[0] == '{' && c.in != "{}") {
      ASSERT_FALSE(cur.enterObject());
    }
    const size_t before = cur.offset();
    const int depth = cur.depth();
    auto st = c.read(cur);
    ASSERT_TRUE(st) << c.in;
    EXPECT_EQ(st->message(), c.want) << c.in;
    EXPECT_EQ(cur.offset(), before) << c.in;
    EXPECT_EQ(cur.depth(), depth) << c.in;
  }
}

// The plain reads take a member or string only where the general read gives its text as
// written; elsewhere they read nothing, and the general read does the rest.
TEST(Cursor, PlainReadsAgreeWithTheGeneralReadsOrReadNothing) {
  struct Case {
    std::string object;  // an object whose first member is read, then its value as a string
    bool plainName, plainValue;
  } cases[] = {
      {R"({"name":"value"})", true, true},
      {"{ \"name\" \t:\n \"value\" }", true, true},
      {R"({"":""})", true, true},
      {R"({"na\u006de":"v"})", false, true},
      {"{\"n\xc3\xa9\":\"v\"}", false, true},
      {R"({"name":"va\"lue"})", true, false},
      {"{\"name\":\"v\xff\"}", true, false},
      {R"({"name" "value"})", false, false},
      {R"({"name":1})", true, false},
      {R"({"name)", false, false},
      {R"({})", false, false},
      {"{\"name\":\"val\nue\"}", true, false},
  };
  for (const auto& c : cases) {
    Cursor plain(c.object), general(c.object);
    ASSERT_FALSE(plain.enterObject());
    ASSERT_FALSE(general.enterObject());
    std::string_view name;
    StringToken token;
    const size_t before = plain.offset();
    auto more = general.nextMember(token);
    ASSERT_EQ(plain.plainMember(name), c.plainName) << c.object;
    if (!c.plainName) {
      EXPECT_EQ(plain.offset(), before) << c.object;
      if (!more || !*more) continue;
      ASSERT_TRUE(plain.nextMember(token)) << c.object;
    } else {
      ASSERT_TRUE(more && *more) << c.object;
      EXPECT_EQ(name, token.body) << c.object;
      EXPECT_EQ(plain.offset(), general.offset()) << c.object;
    }
    std::string_view value;
    const size_t at = plain.offset();
    std::string decoded;
    auto read = general.readString(decoded);
    ASSERT_EQ(plain.plainString(value), c.plainValue) << c.object;
    if (c.plainValue) {
      ASSERT_FALSE(read) << c.object;
      EXPECT_EQ(value, decoded) << c.object;
      EXPECT_EQ(plain.offset(), general.offset()) << c.object;
    } else {
      EXPECT_EQ(plain.offset(), at) << c.object;
    }
  }
}

TEST(Cursor, BoundsNestingAtEveryEntry) {
  Cursor two("[[1]] [[[1]]]", 2);
  EXPECT_FALSE(two.skipValue());
  auto st = two.skipValue();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message(), "exceeded max depth");
  EXPECT_EQ(two.offset(), 5u);

  // Entered one by one, the same bound holds.
  Cursor one("[{}]", 1);
  ASSERT_FALSE(one.enterArray());
  ASSERT_EQ(one.nextElement().value(), true);
  st = one.enterObject();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message(), "exceeded max depth");

  // Far deeper text than the bound is refused at the bound, not recursed into.
  const std::string deep(1 << 20, '{');
  Cursor c(deep);
  st = c.skipValue();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message(), "invalid character '{' looking for beginning of object key string");
  const std::string deepArrays(1 << 20, '[');
  Cursor a(deepArrays);
  st = a.skipValue();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message(), "exceeded max depth");
}

}  // namespace
}  // namespace vesk::json
