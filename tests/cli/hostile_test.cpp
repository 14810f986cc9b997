// Hostile export files through the executable: a clear error, the right status, no crash.
#include <gtest/gtest.h>

#include "cli/command.h"

namespace vesk::testing {
namespace {

const std::string kHeader = R"({"type":"header","schema":"vesk.export/v3"})";

TEST(HostileInput, RefusedWithAClearError) {
  struct Case {
    std::string name, content;
    std::string err;        // standard error: exact, or a prefix when ending in ": "
    std::string jsonError;  // prefix of the result's one error
  } cases[] = {
      {"4 MiB first line of brackets", std::string(4 * 1024 * 1024, '['),
       "veskverify: read export: line too long\n", "read export: line too long"},
      {"nested brackets as first line", std::string(100000, '[') + "\n",
       "veskverify: first line is not an export header: ", "first line is not an export header: "},
      {"invalid UTF-8 first line", "\xff\xfe{\"type\":\"header\"}\n",
       "veskverify: first line is not an export header: ", "first line is not an export header: "},
      {"invalid UTF-8 type", "{\"type\":\"head\xff\"}\n",
       "veskverify: first line is a \"head\xef\xbf\xbd\" line, not a header\n",
       "first line is a \\\"head\xef\xbf\xbd\\\" line"},
      {"NUL bytes", std::string("\0\0\0\n", 4),
       "veskverify: first line is not an export header: ", "first line is not an export header: "},
      {"NUL inside the schema",
       std::string("{\"type\":\"header\",\"schema\":\"vesk.export/v3\\u0000\"}\n"),
       "veskverify: verifier: unsupported export schema: \"vesk.export/v3\\x00\"\n",
       "verifier: unsupported export schema: "},
      {"empty file", "", "veskverify: verifier: unsupported export schema: file is empty\n",
       "verifier: unsupported export schema: file is empty"},
      {"lone newline", "\n",
       "veskverify: first line is not an export header: ", "first line is not an export header: "},
      {"capitalised type member", R"({"Type":"header","schema":"vesk.export/v3"})",
       "veskverify: first line is not an export header: missing string field\n",
       "first line is not an export header: missing string field"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--json"}, dir);
    EXPECT_EQ(r.status, 1);
    if (c.err.ends_with(": ")) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n"));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_NE(r.out.find("  \"errors\": [\n    \"" + c.jsonError), std::string::npos) << r.out;
  }
}

// Admitted files that the loader refuses: a failed result, nothing on standard error.
TEST(HostileInput, AdmittedButNotLoadable) {
  struct Case {
    std::string name, content;
  } cases[] = {
      {"4 MiB line of brackets after the header",
       kHeader + "\n" + std::string(4 * 1024 * 1024, '[') + "\n"},
      {"deep nesting after the header", kHeader + "\n" + std::string(1 << 20, '[') + "\n"},
      {"NUL bytes after the header", kHeader + "\n" + std::string("\0\0\0\n", 4)},
      {"invalid UTF-8 line", kHeader + "\n\xc3\x28\xa0\xa1\n"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--json"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  \"errors\": [\n    \"verifier: malformed export: "),
              std::string::npos)
        << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("\"verdict\": \"FAIL\"\n}\n"), std::string::npos);
  }
}

TEST(HostileInput, DirectoryAsExport) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("exports"));
  auto r = runVesk({"--export", "exports"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "veskverify: read export: read exports: is a directory\n");
  EXPECT_NE(r.out.find("    \"read export: read exports: is a directory\"\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
