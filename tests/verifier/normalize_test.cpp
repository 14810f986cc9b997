// Admission of an export: first line, schema and size limit.
#include "verifier/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "model/errors.h"

namespace vesk {
namespace {

// A stream over fixed bytes that hands out small pieces, counts what was read and can fail once
// a given number of bytes has been delivered.
class TestSource : public ByteSource {
 public:
  // The default piece of 7 bytes spreads the 43-byte header over several reads, so the reader has
  // to join pieces. With failAt left at SIZE_MAX the stream does not fail.
  explicit TestSource(std::string data, size_t piece = 7, size_t failAt = SIZE_MAX)
      : data_(std::move(data)), piece_(piece), failAt_(failAt) {}

  // Returns at most one piece, and 0 once the data is used up. Testing failAt_ first keeps the
  // subtraction below from wrapping. With failAt 10 and pieces of 7, a reader asking for enough
  // gets 7 bytes, then 3, then the error.
  Expected<size_t> read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return Error("device unplugged");
    size_t take = std::min({n, piece_, data_.size() - pos_, failAt_ - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }
  // Shows how far the code under test has read, which the tests use to check that it stops early.
  size_t delivered() const { return pos_; }

 private:
  std::string data_;
  size_t piece_;
  // Bytes handed out before reads start to fail; a value beyond the data's size has no effect.
  size_t failAt_;
  size_t pos_ = 0;
};

const std::string kHeader = R"({"type":"header","schema":"vesk.export/v3"})";

// Runs one admission over a fresh stream. The source dies on return, so this suits tests that look
// only at the result.
Expected<std::string> admit(const std::string& data, int64_t limit = kMaxExportBytes) {
  TestSource src(data);
  return normalizeExportReaderLimited(src, limit);
}

// The rows cover three outcomes: admitted unchanged, refused with an exact text, or refused with a
// known prefix where the JSON fault follows. Member names are matched exactly here, so "Type"
// counts as missing, whereas the loader ignores case.
TEST(Admission, FirstLineRules) {
  struct Case {
    std::string name, data;
    std::string err;  // empty: admitted; ending in ": " a prefix
  } cases[] = {
      {"empty", "", "verifier: unsupported export schema: file is empty"},
      {"only a newline", "\n", "first line is not an export header: unexpected end of JSON input"},
      {"blank line", " \t\r\n" + kHeader, "first line is not an export header: "},
      {"not json", "hello\n", "first line is not an export header: "},
      {"array", "[1]\n", "first line is not an export header: "},
      {"truncated", kHeader.substr(0, 20) + "\n" + kHeader, "first line is not an export header: "},
      {"type entry", R"({"type":"entry"})", "first line is a \"entry\" line, not a header"},
      {"type null", R"({"type":null})", "first line is a \"\" line, not a header"},
      {"type capitalised value", R"({"type":"Header"})",
       "first line is a \"Header\" line, not a header"},
      {"type member capitalised", R"({"Type":"header","schema":"vesk.export/v3"})",
       "first line is not an export header: missing string field"},
      {"type number", R"({"type":1})", "first line is not an export header: "},
      {"type repeated, later counts", R"({"type":"header","type":"anchor"})",
       "first line is a \"anchor\" line, not a header"},
      {"schema missing", R"({"type":"header"})",
       "verifier: unsupported export schema: missing or invalid schema field"},
      {"schema number", R"({"type":"header","schema":3})",
       "verifier: unsupported export schema: missing or invalid schema field"},
      {"schema null", R"({"type":"header","schema":null})",
       "verifier: unsupported export schema: \"\""},
      {"schema upper", R"({"type":"header","schema":"VESK.EXPORT/V3"})",
       "verifier: unsupported export schema: \"VESK.EXPORT/V3\""},
      {"schema repeated, later counts",
       R"({"type":"header","schema":"vesk.export/v3","schema":"vesk.export/v9"})",
       "verifier: unsupported export schema: \"vesk.export/v9\""},
      {"v3", kHeader + "\n", ""},
      {"v2, rest not examined",
       R"({"type":"header","schema":"vesk.export/v2"})"
       "\ngarbage\n",
       ""},
      {"padded and CRLF", "  " + kHeader + " \r\n{}\r\n", ""},
      {"no newline", kHeader, ""},
      {"members nested inside others do not count",
       R"({"x":[{"type":"entry"},[{}]],"type":"header","y":{"schema":"v9"},)"
       R"("schema":"vesk.export/v3"})",
       ""},
      {"member names are compared decoded",
       R"({"\u0074ype":"header","sch\u0065ma":"vesk.export/v3"})", ""},
      {"type a long array",
       [] {
         // Builds a line of about 90 KB holding an array of 30001 empty objects, well within the
         // line bound. The refusal must name the kind of value and not repeat its text.
         std::string line = R"({"type":[{})";
         for (int i = 0; i < 30000; ++i) line += ",{}";
         return line + "]}";
       }(),
       "first line is not an export header: cannot decode a JSON array as a string"},
      {"type an object", R"({"type":{"type":"header"},"schema":"vesk.export/v3"})",
       "first line is not an export header: cannot decode a JSON object as a string"},
      {"type true", R"({"type":true})",
       "first line is not an export header: cannot decode a JSON bool as a string"},
      {"a string", R"("header")",
       "first line is not an export header: cannot decode a JSON string as an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = admit(c.data);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.data);  // byte for byte
    } else if (c.err.ends_with(": ")) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message().rfind(c.err, 0), 0u) << got.error().message();
      // Something must follow the prefix, so a refusal that lost its reason fails.
      EXPECT_GT(got.error().message().size(), c.err.size());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// Covers an empty file, a missing schema and an unknown one. ErrUnsupportedSchema and ErrSchema
// are separate sentinels though their messages begin alike, so the text alone would not show which
// was wrapped.
TEST(Admission, SchemaErrorsWrapTheSentinel) {
  for (const std::string data : {"", R"({"type":"header"})", R"({"type":"header","schema":"x"})"}) {
    auto got = admit(data);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(ErrUnsupportedSchema)) << got.error().message();
    EXPECT_FALSE(got.error().is(ErrSchema));
  }
}

// The limit is inclusive: 100 bytes are admitted whole and 101 are refused.
TEST(Admission, SizeLimitWhileReading) {
  std::string body = kHeader + "\n";
  const int64_t limit = 100;
  std::string exact = body + std::string(static_cast<size_t>(limit) - body.size(), ' ');
  auto ok = admit(exact, limit);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, exact);

  TestSource over(exact + std::string(10000, ' '));
  auto refused = normalizeExportReaderLimited(over, limit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "export exceeds the 100-byte size limit");
  // One byte past the limit is enough to know the export is too big. After 14 pieces of 7 bytes,
  // 98 in all, the reader may ask for only 3 more, so its requests must shrink as the limit nears.
  EXPECT_EQ(over.delivered(), static_cast<size_t>(limit) + 1);

  auto oneMore = admit(exact + " ", limit);
  ASSERT_FALSE(oneMore.ok());
  EXPECT_EQ(oneMore.error().message(), "export exceeds the 100-byte size limit");
}

// The first line is 16 bytes and its newline the 17th, so the verdict is due after a few small
// pieces. Reading on through the 100000 bytes behind it would break the bound of 100.
TEST(Admission, BadFirstLineStopsReading) {
  TestSource src(R"({"type":"entry"})"
                 "\n" +
                     std::string(100000, 'x'),
                 16);
  auto got = normalizeExportReaderLimited(src, kMaxExportBytes);
  ASSERT_FALSE(got.ok());
  EXPECT_LT(src.delivered(), 100u);
}

TEST(Admission, FailingStream) {
  struct Case {
    const char* name;
    // The header and its newline take 44 bytes, so 10 falls inside the first line and 60 in the
    // spaces after it.
    size_t failAt;
  } cases[] = {{"at once", 0}, {"inside the first line", 10}, {"after the first line", 60}};
  std::string data = kHeader + "\n" + std::string(200, ' ');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource src(data, 7, c.failAt);
    auto got = normalizeExportReaderLimited(src, kMaxExportBytes);
    ASSERT_FALSE(got.ok());
    // A failure after a good first line gives the same refusal as one at the start; the bytes
    // already read are not returned as a shorter export.
    EXPECT_EQ(got.error().message(), "read export: device unplugged");
  }
}

TEST(Admission, FirstLineLongerThanTheLineBound) {
  // 4 MiB - 1 bytes before the newline is the longest first line; one more is refused.
  const size_t longest = 4 * 1024 * 1024 - 1;
  std::string fits = kHeader + std::string(longest - kHeader.size(), ' ') + "\n";
  auto ok = admit(fits);
  EXPECT_TRUE(ok.ok()) << ok.error().message();
  // Still valid JSON, being a header padded with spaces, so only its length can be the reason for
  // refusal.
  std::string tooLong = kHeader + std::string(longest + 1 - kHeader.size(), ' ') + "\n";
  auto refused = admit(tooLong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "read export: line too long");
  // The same without any newline.
  auto noNewline = admit(std::string(longest + 1, '['));
  // This text is not JSON either, but the length is reported, and without waiting for a newline.
  ASSERT_FALSE(noNewline.ok());
  EXPECT_EQ(noNewline.error().message(), "read export: line too long");
}

// Empty text stands for an absent member and is an error, while null gives an empty string. The
// first-line table shows the same split: a missing type is a missing string field, a null type is
// a "" line.
TEST(Admission, RawJSONString) {
  EXPECT_EQ(rawJSONString("").error().message(), "missing string field");
  EXPECT_EQ(*rawJSONString("null"), "");
  EXPECT_EQ(*rawJSONString(R"("a\u0041")"), "aA");
  EXPECT_FALSE(rawJSONString("3").ok());
  EXPECT_FALSE(rawJSONString("{}").ok());
  EXPECT_TRUE(NormalizeExportSchema("vesk.export/v2"));
  EXPECT_TRUE(NormalizeExportSchema("vesk.export/v3"));
  // The schema is compared whole, without trimming, so one trailing space is enough to refuse it.
  EXPECT_FALSE(NormalizeExportSchema("vesk.export/v3 "));
  EXPECT_FALSE(NormalizeExportSchema("vesk.export/v1"));
}

}  // namespace
}  // namespace vesk
