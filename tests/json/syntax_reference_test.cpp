// The reader's syntax messages against a separate, plainly written JSON checker
// (support/json_reference.h), and that checker against faults placed by hand from the grammar.
#include <gtest/gtest.h>

#include "json/value.h"
#include "support/json_reference.h"

namespace vesk::json {
namespace {

using testing::JsonFault;
using testing::referenceJsonFault;
using testing::referenceJsonMessage;

constexpr size_t kEnd = ~size_t{0};  // the text ends too soon

struct Placed {
  std::string text;
  size_t offset;  // kEnd for the end of the text
  std::string_view context;
};

// Where the grammar puts the first fault of each text, and what was looked for there.
const Placed kPlaced[] = {
    {"", kEnd, ""},
    {"  \t\r\n", kEnd, ""},
    {"{", kEnd, ""},
    {"[", kEnd, ""},
    {"[1,", kEnd, ""},
    {"{\"a\"", kEnd, ""},
    {"{\"a\":", kEnd, ""},
    {"{\"a\":1", kEnd, ""},
    {"\"a", kEnd, ""},
    {"\"a\\", kEnd, ""},
    {"\"\\u12", kEnd, ""},
    {"-", kEnd, ""},
    {"1.", kEnd, ""},
    {"1e", kEnd, ""},
    {"1e+", kEnd, ""},
    {"tru", kEnd, ""},
    {"nul", kEnd, ""},
    {"[1,]", 3, "looking for beginning of value"},
    {"[,1]", 1, "looking for beginning of value"},
    {"[1,,2]", 3, "looking for beginning of value"},
    {"{\"a\":}", 5, "looking for beginning of value"},
    {"+1", 0, "looking for beginning of value"},
    {".5", 0, "looking for beginning of value"},
    {"}", 0, "looking for beginning of value"},
    {"True", 0, "looking for beginning of value"},
    {std::string("\0", 1), 0, "looking for beginning of value"},
    {"\xc3\xa9", 0, "looking for beginning of value"},
    {"{\"a\" 1}", 5, "after object key"},
    {"{\"a\"}", 4, "after object key"},
    {"{\"a\":1 \"b\":2}", 7, "after object key:value pair"},
    {"{\"a\":1]", 6, "after object key:value pair"},
    {"{1:2}", 1, "looking for beginning of object key string"},
    {"{\"a\":1,}", 7, "looking for beginning of object key string"},
    {"{,}", 1, "looking for beginning of object key string"},
    {"[1 2]", 3, "after array element"},
    {"[1}", 2, "after array element"},
    {"[00]", 2, "after array element"},
    {"01", 1, "after top-level value"},
    {"-01", 2, "after top-level value"},
    {"1 2", 2, "after top-level value"},
    {"[1,2]x", 5, "after top-level value"},
    {"{} {}", 3, "after top-level value"},
    {"\"\\x\"", 2, "in string escape code"},
    {"\"\\U0041\"", 2, "in string escape code"},
    {"\"\x01\"", 1, "in string literal"},
    {"\"a\tb\"", 2, "in string literal"},
    {"\"\\u12\"", 5, "in \\u hexadecimal character escape"},
    {"\"\\u00g0\"", 5, "in \\u hexadecimal character escape"},
    {"-a", 1, "in numeric literal"},
    {"[-]", 2, "in numeric literal"},
    {"1.e5", 2, "after decimal point in numeric literal"},
    {"[1.]", 3, "after decimal point in numeric literal"},
    {"1ex", 2, "in exponent of numeric literal"},
    {"1e+x", 3, "in exponent of numeric literal"},
    {"[1E]", 3, "in exponent of numeric literal"},
    {"trUe", 2, "in literal"},
    {"[nulL]", 4, "in literal"},
    {"fals", kEnd, ""},
    {"[falsy]", 5, "in literal"},
};

const char* const kValid[] = {
    "0",
    "-0",
    " 1.5e-3 ",
    "[-0, 0.0, 1E+9, 12e34]",
    "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\"",
    "\"\x7f\xff\xc3\"",
    "{\"a\":[true,false,null,{}],\"a\":{\"b\":[]}}",
    "\t\r\n[]\n",
};

TEST(SyntaxReference, PlacesTheFirstFaultWhereTheGrammarDoes) {
  for (const Placed& p : kPlaced) {
    auto f = referenceJsonFault(p.text, kMaxDepth);
    ASSERT_TRUE(f.has_value()) << p.text;
    EXPECT_EQ(f->offset, p.offset == kEnd ? p.text.size() : p.offset) << p.text;
    EXPECT_EQ(f->context, p.context) << p.text;
    EXPECT_FALSE(f->tooDeep) << p.text;
  }
  for (const char* v : kValid) EXPECT_FALSE(referenceJsonFault(v, kMaxDepth)) << v;
}

TEST(SyntaxReference, BoundsNesting) {
  EXPECT_FALSE(referenceJsonFault("1", 0));
  auto f = referenceJsonFault(" []", 0);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->tooDeep);
  EXPECT_EQ(f->offset, 1u);
  EXPECT_FALSE(referenceJsonFault("[[]]", 2));
  f = referenceJsonFault("[[]]", 1);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->tooDeep);
  EXPECT_EQ(f->offset, 1u);
  f = referenceJsonFault("{\"a\":[{}]}", 2);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->tooDeep);
  EXPECT_EQ(f->offset, 6u);
  // A fault before the bracket that is one too deep comes first.
  f = referenceJsonFault("[1 [[", 1);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->tooDeep);
  EXPECT_EQ(f->context, "after array element");
  // Nesting closed again does not count.
  EXPECT_FALSE(referenceJsonFault("[[],[],{\"a\":[]}]", 3));
  f = referenceJsonFault("[[],[],{\"a\":[]}]", 2);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->tooDeep);
  EXPECT_EQ(f->offset, 12u);
}

// The reader's message for a text the reference refuses, and its acceptance of what the
// reference accepts, with the reader's own bound or a tighter one.
void expectSameVerdict(std::string_view text) {
  for (int depth : {0, 1, 2, 3, 64, kMaxDepth}) {
    auto f = referenceJsonFault(text, depth);
    Status got = validate(text, depth);
    ASSERT_EQ(got.has_value(), f.has_value()) << text << " at depth " << depth;
    if (f) {
      EXPECT_EQ(got->message(), referenceJsonMessage(text, *f)) << text << " at " << depth;
    }
  }
  auto f = referenceJsonFault(text, kMaxDepth);
  auto v = parse(text);
  ASSERT_EQ(v.ok(), !f.has_value()) << text;
  if (f) {
    EXPECT_EQ(v.error().message(), referenceJsonMessage(text, *f)) << text;
  }
}

TEST(Reader, RefusesWhatTheReferenceRefusesWithTheSameMessage) {
  for (const Placed& p : kPlaced) expectSameVerdict(p.text);
  for (const char* v : kValid) expectSameVerdict(v);
  // Every prefix of a text with every kind of value, and every one-byte insertion and
  // replacement with the bytes that matter to the grammar.
  const std::string rich =
      " {\"a\\u00e9\\n\":[1.5e-3,-0,true,false,null,\"x\\\"\"],\"b\":{\"c\":{}},\"d\":[[],-12E+3]}"
      " ";
  const std::string bytes[] = {"",  " ", "\"", ",", ":", "}",  "]", "{",    "[",
                               "0", "-", ".",  "e", "x", "\\", "u", "\x01", "\xc3\xa9"};
  for (size_t i = 0; i <= rich.size(); ++i) {
    expectSameVerdict(rich.substr(0, i));
    for (const std::string& b : bytes) {
      expectSameVerdict(rich.substr(0, i) + b + rich.substr(i));
      if (i < rich.size()) expectSameVerdict(rich.substr(0, i) + b + rich.substr(i + 1));
    }
  }
  // Deep nesting: at and past the reader's bound.
  const std::string atBound = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  expectSameVerdict(atBound);
  expectSameVerdict("[" + atBound + "]");
  expectSameVerdict(std::string(3 * kMaxDepth, '{'));
}

}  // namespace
}  // namespace vesk::json
