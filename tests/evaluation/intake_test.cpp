/*
 * Tests the building blocks of disclosure checking one at a time: the rules for names and digests,
 * the reading of one regular file below a root, the inventory of a whole tree, and the strict JSON
 * decoder. The file tests lay out a small scratch tree and compare the exact error text. Limits
 * are tested on both sides, with the last accepted and the first refused value.
 */
#include "evaluation/intake.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "evaluation/strict.h"
#include "json/value.h"
#include "support/file_tree.h"
#include "support/json_forms.h"

namespace vesk::evaluation {
namespace {

using testing::FileTree;

// The largest file size that is still accepted; one byte more is refused.
constexpr size_t kLimit = 16 * 1024 * 1024;

TEST(SafePath, AcceptsPlainRelativeNames) {
  for (const char* name : {"evidence/export.jsonl", "a", "a/b/c", "file.with.dots", "é/ü"}) {
    EXPECT_TRUE(safePath(name)) << name;
  }
}

TEST(SafePath, RefusesNamesThatCouldEscapeOrMislead) {
  // The length is given explicitly because a plain literal would end at the NUL and leave just
  // "a", an acceptable name.
  const std::string withNul("a\0b", 3);
  // Besides empty, dot and absolute forms, the list has characters that separate paths on other
  // systems, control characters, and a byte that is not valid UTF-8.
  for (std::string name : {"", ".", "..", "evidence//export.jsonl", "./a", "a/", "/a", "a/../b",
                           "a/./b", "../a", "a:b", "a\\b", "a\tb", "a\nb", "a\rb", "\xff"}) {
    EXPECT_FALSE(safePath(name)) << name;
  }
  EXPECT_FALSE(safePath(withNul));
}

TEST(ValidHash, OnlySixtyFourLowerCaseHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(validHash(good));
  // This digest uses each of the sixteen lower-case digits, so a gap in the accepted range would
  // show.
  EXPECT_TRUE(validHash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(validHash(std::string(63, 'a')));
  EXPECT_FALSE(validHash(std::string(65, 'a')));
  EXPECT_FALSE(validHash(""));
  // This and the next two strings are 64 characters long, so only the first character can be the
  // reason for refusing them.
  EXPECT_FALSE(validHash("A" + std::string(63, 'a')));
  EXPECT_FALSE(validHash("g" + std::string(63, 'a')));
  EXPECT_FALSE(validHash(" " + std::string(63, 'a')));
}

TEST(ReadRegular, ReadsNestedRegularFile) {
  FileTree d;
  d.write("evidence/export.jsonl", "line\n");
  auto got = readRegular(d.path(), "evidence/export.jsonl");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "line\n");
}

TEST(ReadRegular, UnsafeNameIsQuoted) {
  FileTree d;
  auto got = readRegular(d.path(), "a:b");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unsafe disclosure path: \"a:b\"");
  // The quoting turns the line break into a visible \n, so a hostile name cannot split the message
  // over two lines.
  got = readRegular(d.path(), "a\nb");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unsafe disclosure path: \"a\\nb\"");
}

TEST(ReadRegular, RootMustBeARealDirectory) {
  FileTree d;
  d.write("real/f", "x");
  d.write("plain", "x");
  d.symlink("real", "link");
  // A trailing slash normally makes the system follow a link and report the directory behind it.
  // The link must be recognised with one or more slashes too.
  for (std::string root :
       {d.at("link"), d.at("link/"), d.at("link//"), d.at("plain"), d.at("missing")}) {
    auto got = readRegular(root, "f");
    ASSERT_FALSE(got) << root;
    EXPECT_EQ(got.error().message(), "disclosure root must be a regular directory") << root;
  }
  // The slash itself is no fault: a real directory written this way is accepted.
  EXPECT_TRUE(readRegular(d.at("real/"), "f"));
}

// No element of the path may be a link, and the last must be a regular file. Even linkdir, which
// stays inside the root, is refused. The message repeats the whole requested name, not the element
// that failed.
TEST(ReadRegular, RefusesLinksAndSpecialFilesOnTheWay) {
  FileTree d;
  d.write("root/real/f", "x");
  d.write("outside/f", "secret");
  d.symlink("real", "root/linkdir");
  d.symlink("../outside/f", "root/linkfile");
  d.symlink("../outside", "root/escape");
  d.mkfifo("root/pipe");
  d.mkdir("root/dir");
  d.write("root/file", "x");
  struct row {
    const char* name;
    const char* message;
  };
  for (const row& r : {
           row{"linkdir/f", "nonregular disclosure path: linkdir/f"},
           row{"linkfile", "nonregular disclosure path: linkfile"},
           row{"escape/f", "nonregular disclosure path: escape/f"},
           row{"pipe", "nonregular disclosure path: pipe"},
           row{"dir", "nonregular disclosure path: dir"},
           row{"file/f", "nonregular disclosure path: file/f"},
       }) {
    auto got = readRegular(d.at("root"), r.name);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().message(), r.message);
  }
}

TEST(ReadRegular, MissingElementGivesTheFileSystemError) {
  FileTree d;
  d.mkdir("root");
  auto got = readRegular(d.at("root"), "nope/f");
  ASSERT_FALSE(got);
  // The error names the first element that does not exist, "nope", and not the full path that was
  // asked for.
  EXPECT_EQ(got.error().message(), "lstat " + d.at("root") + "/nope: no such file or directory");
}

TEST(ReadRegular, ReadsEveryByteOfFilesOfManySizes) {
  FileTree d;
  // The sizes lie just below, at and just above this value, and beyond three times it, so an error
  // where pieces of a file join would lose or repeat bytes.
  constexpr size_t kPiece = 512 * 1024;
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, kPiece - 1, kPiece, kPiece + 1,
                      3 * kPiece + 17}) {
    std::string data(size, '\0');
    // Setting the lowest bit gives an odd starting value for any size, including 0. The content
    // depends on the size, so most files differ from each other.
    uint32_t x = static_cast<uint32_t>(size) | 1;
    for (char& c : data) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after very few
      // steps, which could hide misplaced pieces.
      c = static_cast<char>(x >> 24);
    }
    const std::string name = "f" + std::to_string(size);
    d.write(name, data);
    auto got = readRegular(d.path(), name);
    ASSERT_TRUE(got) << got.error().message();
    // Comparing inside EXPECT_TRUE keeps a failure from printing more than a mebibyte of binary
    // data.
    EXPECT_TRUE(*got == data) << size;
  }
}

TEST(ReadRegular, ReadsAFileLargerThanItsReportedSize) {
  // Files of the proc file system report a size of 0 and still have contents.
  const std::string root = "/proc/" + std::to_string(::getpid());
  std::ifstream in(root + "/cmdline", std::ios::binary);
  if (!in) GTEST_SKIP() << "no proc file system";
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(expected.size(), 15u);
  // The root is spelled with the process number because /proc/self is a symbolic link, which is
  // refused as a root.
  auto got = readRegular(root, "cmdline");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, expected);
}

TEST(ReadRegular, SizeLimitIsSixteenMebibytes) {
  FileTree d;
  // Extending an empty file gives the wanted size without writing data; the gap reads as zero
  // bytes.
  d.truncate("exact", kLimit);
  auto got = readRegular(d.path(), "exact");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), kLimit);

  d.truncate("over", kLimit + 1);
  got = readRegular(d.path(), "over");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "disclosed file exceeds size limit: over");
}

TEST(ExactInventory, ExpectedFilesAndEmptyDirectoriesPass) {
  FileTree d;
  d.write("a.json", "{}");
  d.write("evidence/b", "x");
  d.mkdir("empty/deeper");
  EXPECT_EQ(exactInventory(d.path(), {"a.json", "evidence/b"}), std::nullopt);
}

TEST(ExactInventory, StrayFileIsNamedByItsRelativePath) {
  FileTree d;
  d.write("a.json", "{}");
  d.write("evidence/b", "x");
  d.write("evidence/sub/zz", "x");
  auto err = exactInventory(d.path(), {"a.json", "evidence/b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "unexpected disclosure artifact: evidence/sub/zz");
}

// Both B and b are unexpected, but only the first one met is reported. In byte order B (0x42)
// comes before b (0x62), whatever the locale says.
TEST(ExactInventory, WalksInByteOrderOfNames) {
  FileTree d;
  d.write("b", "x");
  d.write("B", "x");
  d.write("a", "x");
  auto err = exactInventory(d.path(), {"a"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "unexpected disclosure artifact: B");
}

TEST(ExactInventory, SpecialFileUnderExpectedNameIsUnexpected) {
  FileTree d;
  d.mkfifo("results.json");
  auto err = exactInventory(d.path(), {"results.json"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "unexpected disclosure artifact: results.json");
}

// The walk enters the directory instead of counting it as the file, so the expected name remains
// unfound at the end.
TEST(ExactInventory, DirectoryUnderExpectedNameIsMissing) {
  FileTree d;
  d.mkdir("results.json");
  auto err = exactInventory(d.path(), {"results.json"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "missing disclosure artifact: results.json");
}

TEST(ExactInventory, SymbolicLinksAreRefusedAnywhere) {
  // The places are a link beside the files, one further down, and one standing for an expected
  // file. In the last case a.json is not written as a file, and the link leads to a valid one.
  for (const char* where : {"link", "deep/er/link", "a.json"}) {
    FileTree d;
    d.write("real.json", "{}");
    if (std::string(where) != "a.json") d.write("a.json", "{}");
    d.symlink("real.json", where);
    auto err = exactInventory(d.path(), {"a.json", "real.json"});
    ASSERT_TRUE(err) << where;
    EXPECT_EQ(err->message(), "symlink in disclosure") << where;
  }
  FileTree d;
  d.write("real/a.json", "{}");
  d.symlink("real", "link");
  // The root gets the same treatment as the entries below it, although the tree behind the link
  // would pass.
  auto err = exactInventory(d.at("link"), {"a.json"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "symlink in disclosure");
}

TEST(ExactInventory, MissingExpectedFile) {
  FileTree d;
  d.write("a", "x");
  auto err = exactInventory(d.path(), {"a", "evidence/b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "missing disclosure artifact: evidence/b");
}

// Empty directories are covered by no signature, so anyone can nest them as deep as they like
// inside a genuine disclosure: the walk refuses to go deeper than a fixed number of levels instead
// of running out of stack, memory or descriptors.
TEST(ExactInventory, NestingIsBoundedAtTwoHundredFiftySixLevels) {
  const std::string tooDeep = "disclosure tree is nested deeper than 256 directories";
  std::string deepest;
  for (int k = 0; k < 256; ++k) deepest += "d/";
  struct row {
    std::string name;
    std::string under;    // the directory the chain starts in: "" for the root, or "e"
    int depth;            // directories named "d", each inside the one before
    bool strayAtBottom;   // a file "x" in the 256th level
    rlim_t descriptors;   // a lower limit on open descriptors during the walk, or 0
    std::string message;  // empty: passes
  };
  // A first directory "e" counts as a level, so 255 more below it reach exactly 256. The row with
  // few descriptors has a chain longer than they could cover if each level kept one open, and the
  // depth message must still come.
  const row rows[] = {
      {"256 levels", "", 256, false, 0, ""},
      {"257 levels", "", 257, false, 0, tooDeep},
      {"256 levels below a first directory", "e", 255, false, 0, ""},
      {"257 levels below a first directory", "e", 256, false, 0, tooDeep},
      {"13,000 levels", "", 13000, false, 0, tooDeep},
      {"1,000 levels with 300 descriptors", "", 1000, false, 300, tooDeep},
      {"a stray file in the 256th level", "", 256, true, 0,
       "unexpected disclosure artifact: " + deepest + "x"},
  };
  for (const row& r : rows) {
    FileTree d(FileTree::memoryBase());
    d.write("a.json", "{}");
    if (!r.under.empty()) d.mkdir(r.under);
    d.nest(r.under, "d", r.depth);
    // The path has 256 directories, so the file lies in the deepest level allowed and must still
    // be found and named in full.
    if (r.strayAtBottom) d.write(deepest + "x", "x");

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (r.descriptors != 0) {
      struct rlimit low = saved;
      // Taking the smaller value means the limit is never raised, even where the system already
      // allows fewer.
      low.rlim_cur = std::min(r.descriptors, saved.rlim_cur);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    auto err = exactInventory(d.path(), {"a.json"});
    // The old limit returns before anything is compared, so a failing row leaves no lowered limit
    // for later rows and tests.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(err ? err->message() : "", r.message) << r.name;
  }
}

// For example, nested(2, "1") gives [[1]].
std::string nested(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(DecodeUnique, AcceptsStrictJSON) {
  // A key may recur in different objects, just not within one. The depth limit counts values: 128
  // arrays pass when the innermost is empty, but a number needs a level of its own and so fits
  // inside at most 127.
  for (std::string text : {
           std::string(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})"),
           std::string("{\"a\":1}\n"),
           std::string(" {\"a\":1} \r\n\t"),
           std::string("null"),
           nested(128, ""),
           nested(127, "1"),
           std::string(R"({"x":)") + nested(127, "") + "}",
       }) {
    auto err = checkStrict(text);
    EXPECT_FALSE(err) << text << ": " << err->message();
  }
}

TEST(DecodeUnique, RefusesWithTheFirstFaultInDocumentOrder) {
  struct row {
    std::string text;
    std::string message;
  };
  // Several rows have two faults, and the earlier one must be reported: a repeated key wins over
  // the missing end or colon after it. Text that stops between tokens gives "EOF", while a string
  // cut off in the middle gives "unexpected end of JSON input".
  for (const row& r : {
           row{"", "EOF"},
           row{" \n\t", "EOF"},
           row{R"({"a":1,"a":2})", "duplicate or invalid JSON key: a"},
           row{R"({"a":1,"\u0061":2})", "duplicate or invalid JSON key: a"},
           row{R"({"k":{"x":1,"x":2}})", "duplicate or invalid JSON key: x"},
           row{R"({"a":1,"a":2,)", "duplicate or invalid JSON key: a"},
           row{R"({"a":1,"a")", "duplicate or invalid JSON key: a"},
           row{R"({"a":1,"a" 2})", "duplicate or invalid JSON key: a"},
           row{R"({"a":1,"b" 2})", "invalid character '2' after object key"},
           row{"{\"a\":1, \n", "EOF"},
           row{R"({"a":1,"b")", "EOF"},
           row{R"({"a":1,"b)", "unexpected end of JSON input"},
           row{R"({"a":1)", "EOF"},
           row{"[1,", "EOF"},
           row{"{", "EOF"},
           row{nested(128, "1"), "JSON nesting exceeds disclosure limit"},
           row{nested(129, ""), "JSON nesting exceeds disclosure limit"},
           row{R"({"a":1}{"b":2})", "trailing JSON data"},
           row{R"({"a":1} x)", "trailing JSON data"},
           row{"1 2", "trailing JSON data"},
           row{R"({"intent":]})", "unexpected JSON delimiter"},
           row{"]", "unexpected JSON delimiter"},
           row{"[1,]", "unexpected JSON delimiter"},
           row{R"({"a":})", "unexpected JSON delimiter"},
       }) {
    // The result holds an error when the text is refused, so a true value is the expected outcome
    // here.
    auto got = checkStrict(r.text);
    ASSERT_TRUE(got) << r.text;
    EXPECT_EQ(got->message(), r.message) << r.text;
  }
}

// The strict decoder names a character it refuses as the general reader does: a UTF-8 sequence
// as one character, an invalid byte as \xNN.
TEST(DecodeUnique, RefusedCharactersNamedLikeTheReader) {
  for (const auto& [text, message] : {
           std::pair<std::string, std::string>{
               "\xc3\xa9", "invalid character '\xc3\xa9' looking for beginning of value"},
           {"[\xc3\xa9]", "invalid character '\xc3\xa9' looking for beginning of value"},
           {"\xff", "invalid character '\\xff' looking for beginning of value"},
       }) {
    auto strict = checkStrict(text);
    ASSERT_TRUE(strict) << text;
    EXPECT_EQ(strict->message(), message);
    // The same text goes through the general reader, so the two wordings cannot drift apart
    // unnoticed.
    auto general = json::parse(text);
    ASSERT_FALSE(general) << text;
    EXPECT_EQ(general.error().message(), message);
  }
}

TEST(DecodeUnique, MalformedTextFails) {
  for (const char* text : {"{", "[1", R"({"a" 1})", R"({"a":1 "b":2})", "[1 2]", "{1:2}", "tru",
                           R"("unterminated)", "{\"a\":1,}"}) {
    // Only the refusal is required for these texts; the wording of the error is left open.
    EXPECT_TRUE(checkStrict(text)) << text;
  }
}

TEST(DecodeUnique, MapKeepsEachMembersRawText) {
  RawMap m;
  ASSERT_EQ(decodeUnique(R"({"a": [1, 2] , "b":"x\u0041", "n":null})", m), std::nullopt);
  ASSERT_EQ(m.size(), 3u);
  // Blanks around a value are dropped, while those inside it stay. The escape in "b" is likewise
  // kept undecoded, so each member can be decoded later from its original text.
  EXPECT_EQ(m["a"], "[1, 2]");
  EXPECT_EQ(m["b"], R"("x\u0041")");
  EXPECT_EQ(m["n"], "null");
  // The top level must be an object. A null is accepted as well and leaves the map empty, with
  // none of the three earlier members remaining.
  EXPECT_TRUE(decodeUnique("[1]", m));
  EXPECT_EQ(decodeUnique("null", m), std::nullopt);
  EXPECT_TRUE(m.empty());
}

}  // namespace
}  // namespace vesk::evaluation
