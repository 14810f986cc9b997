// The streamed verification (entries chained and indexed as they are read, on a helper thread
// or none) against verifying the fully loaded file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "model/findings.h"
#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/shared_cases.h"
#include "support/whole_export.h"
#include "verifier/export_result.h"
#include "verifier/loader.h"
#include "verifier/verify.h"
#include "verifier/witness_text.h"

namespace vesk {
namespace {

// The streamed verification (entries chained and indexed as they are read) against verifying
// the fully loaded file, on every export of the shared cases and on generated ones.
void expectSameVerification(const std::string& name, const std::string& data,
                            const Bytes& key = {}) {
  VerifyOptions opts;
  ExportResult streamed = VerifyExportReaderResult(data, key, opts);
  // A helper thread or none: the same bytes.
  EXPECT_EQ(resultJSON(verifyExportData(data, key, opts, true)), resultJSON(streamed)) << name;
  EXPECT_EQ(resultJSON(verifyExportData(data, key, opts, false)), resultJSON(streamed)) << name;
  auto exp = LoadExportReader(data);
  if (!exp) {
    EXPECT_EQ(streamed.Errors, std::vector<std::string>{exp.error().message()}) << name;
    return;
  }
  EXPECT_EQ(resultJSON(streamed), resultJSON(verifyParsed(*exp, key, opts))) << name;
}

TEST(StreamedVerification, MatchesVerifyingTheLoadedFile) {
  namespace fs = std::filesystem;
  size_t seen = 0;
  // Every export of the shared cases, or of the examples where the shared cases may be missing.
  fs::path cases = testing::sharedCases();
  if (cases.empty()) cases = fs::path(VESK_SOURCE_DIR) / "examples";
  for (const auto& entry :
       fs::recursive_directory_iterator(cases, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    expectSameVerification(entry.path().string(), ss.str());
    ++seen;
  }
  std::vector<EntryView> entries = testing::sampleEntries(40);
  entries[7].Sequence = 7;  // a repeated sequence
  entries[9].ActorID = "enc:v1:abc";
  entries[12].Capability = "journal.key-shred";
  entries[20].TenantID = "other";
  entries[30].Tombstone = TombstoneView{3, 4, "retention", "ops", "", 0, 0, entries[30].LinkedAt};
  ExportFile exp = testing::makeExport(entries);
  const std::string text = testing::writeExport(exp);
  expectSameVerification("sample", text, testing::logKey().pub);
  // Many broken entries: the error list is capped the same way.
  std::string broken = text;
  for (size_t at = broken.find("\"leaf\":\""); at != std::string::npos;
       at = broken.find("\"leaf\":\"", at + 1)) {
    broken[at + 8] = broken[at + 8] == '0' ? '1' : '0';
  }
  expectSameVerification("broken leaves", broken, testing::logKey().pub);
  std::vector<EntryView> clean = testing::sampleEntries(40);
  clean.erase(clean.begin() + 10, clean.begin() + 12);
  clean[15].Tombstone = TombstoneView{11, 12, "retention", "ops", "", 0, 0, clean[15].LinkedAt};
  expectSameVerification("gapped", testing::writeExport(testing::makeExport(clean)),
                         testing::logKey().pub);
  // Enough entries to fill several batches of the helper thread, with a partial one at the end.
  testing::TempDir dir;
  testing::BulkExportSpec spec;
  spec.entries = 2111;
  spec.earlierAnchors = {1000};
  const std::string path = (dir.path() / "bulk.jsonl").string();
  ASSERT_FALSE(testing::writeBulkExport(path, spec));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  expectSameVerification("bulk", ss.str(), testing::logKey().pub);
  std::string bulk = ss.str();
  bulk.replace(bulk.find("\"sequence\":1500"), 15, "\"sequence\":1499");
  expectSameVerification("bulk with a repeated sequence", bulk, testing::logKey().pub);
  // A read that ends early, deep in the file: the first fault in file order is the one reported,
  // whichever thread decoded the lines around it.
  std::string cut = ss.str();
  cut.insert(cut.find("\"sequence\":1700"), "\"sequence\":,");
  cut.insert(cut.find("\"sequence\":1900"), "\"type\":\"bogus\",");
  expectSameVerification("bulk with a line that is not JSON", cut, testing::logKey().pub);
  std::string overlong = ss.str();
  overlong.insert(overlong.find("\"sequence\":1800"),
                  "\"note\":\"" + std::string(kMaxLineBytes, 'x') + "\",");
  expectSameVerification("bulk with an overlong line", overlong, testing::logKey().pub);
  std::cout << "shared case exports compared: " << seen << "\n";
}

// A point in time is hashed in its canonical form however the line writes it: taken as written
// where that is the canonical form, and written anew where it is not, also on a line long enough
// to be decoded from a reduced copy of its text.
TEST(StreamedVerification, HashesTimesInTheirCanonicalFormHoweverWritten) {
  std::vector<EntryView> entries = testing::sampleEntries(6);
  entries[1].OccurredAt = *parseRFC3339("2024-05-01T12:00:02.5+02:00");
  entries[2].LinkedAt = *parseRFC3339("2024-05-01T10:00:03.12Z");
  std::string text = testing::writeExport(testing::makeExport(entries));
  auto rewrite = [&](std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  rewrite("\"2024-05-01T12:00:02.5+02:00\"", "\"2024-05-01T12:00:02.500+02:00\"");
  rewrite("\"2024-05-01T10:00:03.12Z\"", "\"2024-05-01T10:00:03.1200000001Z\"");
  rewrite("\"2024-05-01T10:00:04Z\"", "\"2024-05-01T10:00:04+00:00\"");
  rewrite("\"2024-05-01T10:00:04Z\"", "\"2024-05-01T10:00:04-00:00\"");
  rewrite("\"sequence\":5,", "\"sequence\":5,\"witnesses\":[{}],\"note\":\"" +
                                 std::string(kLongLineBytes, 'x') + "\",");
  ExportResult r = VerifyExportReaderResult(text, testing::logKey().pub, VerifyOptions{});
  EXPECT_TRUE(r.Errors.empty()) << resultJSON(r);
  expectSameVerification("times written otherwise", text, testing::logKey().pub);
}

// With exactly one finding more than a result shows, and nothing else wrong, the last line of the
// errors is the truncation line; with exactly as many, it is not.
TEST(StreamedVerification, KeepsEnoughChainFindingsForTheErrorCap) {
  for (size_t broken : {kMaxErrors, kMaxErrors + 1}) {
    ExportFile exp = testing::makeExport(testing::sampleEntries(30));
    for (size_t i = 0; i < broken; ++i) {
      std::string& leaf = exp.Entries[i].Leaf;
      leaf[0] = leaf[0] == '0' ? '1' : '0';
    }
    ExportResult res =
        VerifyExportReaderResult(testing::writeExport(exp), testing::logKey().pub, {});
    ASSERT_EQ(res.Errors.size(), broken) << broken;
    EXPECT_EQ(res.Errors.front().rfind("verifier: hash chain does not verify: entry 0 (sequence "
                                       "1): leaf is ",
                                       0),
              0u);
    EXPECT_EQ(res.Errors.back() == kErrorsTruncated, broken > kMaxErrors) << res.Errors.back();
  }
}

// An observer sees the entries up to the first one the chain finds at fault, and the result is the
// one verified without an observer.
TEST(StreamedVerification, ShowsEntriesUpToTheFirstAtFault) {
  ExportFile exp = testing::makeExport(testing::sampleEntries(10));
  std::string& leaf = exp.Entries[6].Leaf;
  leaf[0] = leaf[0] == '0' ? '1' : '0';
  exp.Entries[8].TenantID.clear();
  for (const bool broken : {false, true}) {
    const std::string text =
        testing::writeExport(broken ? exp : testing::makeExport(testing::sampleEntries(10)));
    std::vector<uint64_t> seen;
    MemorySource src(text);
    auto observed = verifyExportObserved(
        src, kMaxExportBytes, testing::logKey().pub, {},
        [&](const EntryRef& e, std::string_view) { seen.push_back(e.Sequence); });
    ASSERT_TRUE(observed.ok());
    const std::vector<uint64_t> want = broken
                                           ? std::vector<uint64_t>{1, 2, 3, 4, 5, 6}
                                           : std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(seen, want) << broken;
    EXPECT_EQ(resultJSON(*observed),
              resultJSON(VerifyExportReaderResult(text, testing::logKey().pub, {})));
  }
}

}  // namespace
}  // namespace vesk
