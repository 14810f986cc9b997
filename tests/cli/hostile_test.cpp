// Hostile export files through the executable: a clear error, the right status, no crash.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "hash/digest.h"
#include "model/head.h"
#include "support/export_writer.h"
#include "support/tsa.h"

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
    EXPECT_NE(r.out.find("  \"errors\": [\n    \"verifier: malformed export: "), std::string::npos)
        << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("\"verdict\": \"FAIL\"\n}\n"), std::string::npos);
  }
}

// A signed export cut short anywhere is refused with exit status 1, never taken as whole.
TEST(HostileInput, TruncatedExport) {
  const std::string full = writeExport(makeExport(sampleEntries(3)));
  const size_t firstLine = full.find('\n') + 1;
  const size_t secondLine = full.find('\n', firstLine) + 1;
  struct Case {
    std::string name;
    size_t length;
    std::string jsonError;  // prefix of the result's first error
  } cases[] = {
      {"inside the header line", firstLine / 2, "first line is not an export header: "},
      {"header without its newline", firstLine - 1, "header declares 3 entries, file contains 0"},
      {"inside the first entry line", firstLine + 40, "verifier: malformed export: line 2: "},
      {"inside an escape", full.find("\"record_hash\"", firstLine) + 1,
       "verifier: malformed export: line 2: "},
      {"after the first entry", secondLine, "header declares 3 entries, file contains 1"},
      {"last line without its last byte", full.size() - 2, "verifier: malformed export: line 5: "},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", full.substr(0, c.length));
    auto r = runVesk({"--export", "export.jsonl", "--json"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  \"errors\": [\n    \"" + c.jsonError), std::string::npos)
        << r.out.substr(0, 3000);
    EXPECT_NE(r.out.find("\"verdict\": \"FAIL\"\n}\n"), std::string::npos);
  }
}

// Lines up to the line limit and nesting up to the reader's bound are read whole, and members
// the export does not define do not disturb what is signed; one byte or one level more is
// refused.
TEST(HostileInput, LongLinesAndDeepNestingAtTheLimits) {
  const size_t longest = 4 * 1024 * 1024 - 1;  // bytes before the newline
  ExportFile exp = makeExport(sampleEntries(2));
  // A line with an unknown member "x" whose value is padded to make the line `size` bytes.
  auto padded = [](std::string line, size_t size) {
    std::string prefix = "\"x\":\"";
    line.insert(1, prefix + std::string(size - line.size() - prefix.size() - 2, 'p') + "\",");
    return line;
  };
  auto nested = [](std::string line, int depth) {
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "," + line.substr(1);
  };
  std::string header = headerLine(exp.Header), entry1 = entryLine(exp.Entries[0]),
              entry2 = entryLine(exp.Entries[1]), anchor = anchorLine(exp.Anchors[0]);
  auto file = [&](const std::string& h, const std::string& e) {
    return h + "\n" + e + "\n" + entry2 + "\n" + anchor + "\n";
  };
  struct Case {
    std::string name, content;
    int status;
    std::string jsonError;  // prefix of the first error; empty when none
  } cases[] = {
      {"longest header line", file(padded(header, longest), entry1), 0, ""},
      {"longest entry line", file(header, padded(entry1, longest)), 0, ""},
      {"longest entry line ending in CR LF", file(header, padded(entry1, longest - 1) + "\r"), 0,
       ""},
      {"header line one byte too long", file(padded(header, longest + 1), entry1), 1,
       "read export: line too long"},
      {"entry line one byte too long", file(header, padded(entry1, longest + 1)), 1,
       "verifier: malformed export: read export: line too long"},
      {"entry nested to the reader's bound", file(header, nested(entry1, 999)), 0, ""},
      {"entry nested one level deeper", file(header, nested(entry1, 1000)), 1,
       "verifier: malformed export: line 2: "},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--json"}, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.jsonError.empty()) {
      EXPECT_EQ(r.out.find("\"errors\""), std::string::npos) << r.out.substr(0, 3000);
    } else {
      EXPECT_NE(r.out.find("  \"errors\": [\n    \"" + c.jsonError), std::string::npos)
          << r.out.substr(0, 3000);
    }
  }
}

// Integers out of range, with fractions or exponents, or of 100000 digits are refused as
// malformed, whichever field holds them and whatever line kind carries it.
TEST(HostileInput, HugeIntegers) {
  ExportFile exp = makeExport(sampleEntries(1));
  const std::string header = headerLine(exp.Header), entry = entryLine(exp.Entries[0]);
  auto with = [](std::string line, const std::string& member) {
    return line.insert(line.size() - 1, "," + member);
  };
  struct Case {
    std::string name, header, entry;
    std::string jsonError;
  } cases[] = {
      {"sequence of 2^64", header, with(entry, R"("sequence":18446744073709551616)"),
       "verifier: malformed export: line 2: "},
      {"sequence of 100000 digits", header, with(entry, "\"sequence\":" + std::string(100000, '9')),
       "verifier: malformed export: line 2: "},
      {"tier below -2^63", header, with(entry, R"("tier":-9223372036854775809)"),
       "verifier: malformed export: line 2: "},
      {"amount with an exponent", header, with(entry, R"("amount_minor":1e3)"),
       "verifier: malformed export: line 2: "},
      {"amount with a huge exponent", header, with(entry, R"("amount_minor":1e999999999)"),
       "verifier: malformed export: line 2: "},
      {"entry count of 100000 digits", with(header, "\"entry_count\":" + std::string(100000, '7')),
       entry, "verifier: malformed export: line 1: "},
      {"head index of 2^64 in an entry line", header,
       with(entry, R"("head":{"index":18446744073709551616})"),
       "verifier: malformed export: line 2: "},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", c.header + "\n" + c.entry + "\n");
    auto r = runVesk({"--export", "export.jsonl", "--json"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  \"errors\": [\n    \"" + c.jsonError), std::string::npos)
        << r.out.substr(0, 3000);
  }
}

// Time-stamp tokens whose DER lengths lie, are truncated or are not DER at all: with TSA roots
// given, such a stamp is never counted as independent, and nothing else about the export
// changes.
TEST(HostileInput, TimestampTokensWhoseLengthsLie) {
  TestTSA tsa = makeTestTSA();
  ExportFile exp = makeExport(sampleEntries(2));
  const hash::Digest imprint = hash::sha256(HeadPayload(exp.Anchors[0].Head));
  const Bytes real = stampResponse(tsa, imprint);
  ASSERT_EQ(real[0], 0x30);
  ASSERT_EQ(real[1], 0x82);  // a two-byte length
  const Bytes body(real.begin() + 4, real.end());
  // The response's SEQUENCE header with another length, then its contents unchanged.
  auto withLength = [&](const Bytes& length) {
    Bytes out(1 + length.size() + body.size(), 0x30);
    std::copy(length.begin(), length.end(), out.begin() + 1);
    std::copy(body.begin(), body.end(), out.begin() + 1 + static_cast<ptrdiff_t>(length.size()));
    return out;
  };
  struct Case {
    std::string name;
    Bytes token;
  } cases[] = {
      {"length of 2^31 - 1", withLength({0x84, 0x7f, 0xff, 0xff, 0xff})},
      {"length of 2^64 - 1", withLength({0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"length of nine bytes", withLength({0x89, 0, 0, 0, 0, 0, 0, 0, 0x10, 0})},
      {"indefinite length", withLength({0x80})},
      {"one byte short", Bytes(real.begin(), real.end() - 1)},
      {"half a response", Bytes(real.begin(), real.begin() + real.size() / 2)},
      {"one byte too many", withLength({0x82, real[2], static_cast<uint8_t>(real[3] + 1)})},
  };
  ScratchDir dir;
  dir.write("roots.pem", tsa.caPEM());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFile e = exp;
    e.Anchors[0].Timestamp->Noop = false;
    e.Anchors[0].Timestamp->Token = c.token;
    dir.write("export.jsonl", writeExport(e));
    auto r = runVesk({"--export", "export.jsonl", "--tsa-roots", "roots.pem", "--json"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"timestamps_independent\": 0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"anchor 0: timestamp is not independent: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"errors\""), std::string::npos) << r.out;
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

// A header's entry count is the sender's word: one that declares 2^64 - 1 entries costs no more
// memory than a truthful one. Under the sanitizers, which reserve far more address space than this
// for themselves, the run goes without the limit.
TEST(HostileInput, LyingEntryCountCostsNoMoreThanTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  const uint64_t limit = 0;
#else
  const uint64_t limit = uint64_t{300000} * 1024;  // ulimit -v 300000
#endif
  ExportFile honest = makeExport(sampleEntries(2));
  ExportFile lying = honest;
  lying.Header.EntryCount = UINT64_MAX;
  ScratchDir dir;
  dir.write("honest.jsonl", writeExport(honest));
  dir.write("lying.jsonl", writeExport(lying));
  auto ok = runVesk({"--export", "honest.jsonl", "--json"}, dir, "", limit);
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto r = runVesk({"--export", "lying.jsonl", "--json"}, dir, "", limit);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"header declares 18446744073709551615 entries, file contains 2\""),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vesk::testing
