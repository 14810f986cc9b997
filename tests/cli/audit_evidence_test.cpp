// The evidence file a broken audit writes, checked by an independent checker (Python with the
// cryptography package, tests/cli/evidence_check.py, written from veskaudit(1)'s description of
// the format) from the file alone: one for each kind of conflict, and refusals of the file with one
// byte changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command.h"
#include "json/value.h"
#include "support/digest_reference.h"
#include "support/export_writer.h"

namespace vesk::testing {
namespace {

constexpr std::string_view kEarlierSigned = "2024-05-01T12:00:00Z";
constexpr std::string_view kLaterSigned = "2024-05-02T12:00:00Z";
const std::string kTenant = "tenant-evidence";

// The tenant's entries with the given sequences; the tombstone, when given, on the last one.
std::vector<EntryView> entriesOf(std::vector<uint64_t> sequences,
                                 std::optional<TombstoneView> tomb = std::nullopt) {
  std::vector<EntryView> all = tenantEntries(kTenant, sequences.back());
  std::vector<EntryView> out;
  for (uint64_t s : sequences) out.push_back(all[s - 1]);
  if (tomb) out.back().Tombstone = tomb;
  return out;
}

TombstoneView removedOnApril1(uint64_t from, uint64_t to) {
  return TombstoneView{from,  to, "retention", "ops@example",
                       "p-7", 0,  0,           *parseRFC3339("2024-04-01T00:00:00Z")};
}

struct Checked {
  int status = -1;
  std::string out;
};

// The independent checker's verdict on the evidence file at path.
Checked runChecker(const std::filesystem::path& path) {
  RunResult r =
      runProgram("/usr/bin/python3",
                 {std::string(VESK_SOURCE_DIR) + "/tests/cli/evidence_check.py", path.string()});
  EXPECT_EQ(r.err, "");
  return {r.status, r.out};
}

// Audits the earlier export, then the later one, in dir; returns the later audit's record.
json::Value auditTwice(ScratchDir& dir, const std::string& earlier, const std::string& later) {
  dir.write("earlier.jsonl", earlier);
  dir.write("later.jsonl", later);
  RunResult first =
      runVeskaudit({"audit", "--state", "state", "earlier.jsonl"}, dir.path().string());
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  RunResult second =
      runVeskaudit({"audit", "--state", "state", "--json", "later.jsonl"}, dir.path().string());
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  auto record = json::parse(second.out.substr(0, second.out.find('\n')));
  EXPECT_TRUE(record) << second.out;
  return record ? std::move(*record) : json::Value();
}

struct EvidenceCase {
  const char* name;
  std::vector<EntryView> earlier, later;
  std::string confirmed;  // the checker's line
};

TEST(AuditEvidence, AnIndependentCheckerConfirmsEachKindOfConflictFromTheFileAlone) {
  std::vector<EntryView> rewritten = entriesOf({1, 2, 3, 4, 5, 6});
  rewritten[1].IntentID = "intent-rewritten";
  const std::vector<EvidenceCase> cases = {
      {"rewrite", entriesOf({1, 2, 3, 4}), rewritten,
       "confirmed rewritten: sequence 2 has another leaf under the later head\n"},
      {"truncation", entriesOf({1, 2, 3, 4, 5}), entriesOf({1, 2, 3}),
       "confirmed truncated: the later head ends at 3, the earlier at 5\n"},
      {"backdated removal", entriesOf({1, 2, 3, 4, 5, 6}),
       entriesOf({1, 2, 5, 6, 7}, removedOnApril1(3, 4)),
       "confirmed backdated_removal: sequence 3 removed before the head that held it\n"},
      {"insertion", entriesOf({1, 2, 5, 6}, removedOnApril1(3, 4)),
       [] {
         std::vector<EntryView> v = entriesOf({1, 2, 3, 4, 5, 6, 7});
         v[5].Tombstone = removedOnApril1(3, 4);
         return v;
       }(),
       "confirmed inserted: sequence 3, which the earlier head did not hold\n"},
  };
  for (const EvidenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    json::Value record = auditTwice(dir, writeExport(exportSignedAt(c.earlier, kEarlierSigned)),
                                    writeExport(exportSignedAt(c.later, kLaterSigned)));
    ASSERT_EQ(record.find("outcome")->text, "broken");
    const json::Value* evidence = record.find("evidence");
    ASSERT_TRUE(evidence && evidence->kind == json::Kind::String);
    const std::filesystem::path file = dir.path() / evidence->text;
    EXPECT_EQ(file.parent_path(), dir.path() / "state" / sha256Hex(kTenant) / "evidence");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Checked checked = runChecker(file);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, c.confirmed);
  }
}

// The byte at the first place after `after` that holds a hexadecimal digit or a letter, changed to
// another of its kind, so that the file stays JSON.
std::string changedAfter(std::string text, std::string_view after) {
  size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  for (at += after.size(); at < text.size() && !std::isalnum(static_cast<unsigned char>(text[at]));
       ++at) {
  }
  text[at] = text[at] == 'a' ? 'b' : text[at] == '0' ? '1' : text[at] == '9' ? '8' : 'a';
  return text;
}

TEST(AuditEvidence, TheCheckerRefusesAnEvidenceFileWithOneByteChanged) {
  std::vector<EntryView> rewritten = entriesOf({1, 2, 3, 4, 5, 6});
  rewritten[1].IntentID = "intent-rewritten";
  ScratchDir dir;
  json::Value record =
      auditTwice(dir, writeExport(exportSignedAt(entriesOf({1, 2, 3, 4}), kEarlierSigned)),
                 writeExport(exportSignedAt(rewritten, kLaterSigned)));
  const std::filesystem::path file = dir.path() / record.find("evidence")->text;
  const std::string original = readFile(file);
  ASSERT_EQ(runChecker(file).status, 0);
  // Each place a changed byte must be noticed: either head's signature or signed payload, the key,
  // a leaf, a proof node, a position, the entry's line and the canonical form its leaf digests.
  const std::vector<std::string_view> places = {
      "\"signature\": \"",   "\"root_hash\\\":\\\"", "\"tree_size\\\":",
      "\"public_key\": \"",  "\"leaf\": \"",         "\"proof\": [\n",
      "\"position\": ",      "intent-rewritt",       "\"preimage\": \"{\\\"actor_id\\\":\\\"",
      "\"kind\": \"rewritte"};
  for (std::string_view place : places) {
    SCOPED_TRACE(place);
    const std::filesystem::path changed = dir.path() / "changed.json";
    const std::string text = changedAfter(original, place);
    ASSERT_NE(text, original);
    dir.write("changed.json", text);
    Checked checked = runChecker(changed);
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(checked.out.rfind("refused: ", 0), 0u) << checked.out;
  }
}

TEST(AuditEvidence, ALinkPlantedAsTheEvidenceFolderIsRefusedAndTheOutcomeStaysBroken) {
  ScratchDir dir;
  dir.write("earlier.jsonl",
            writeExport(exportSignedAt(entriesOf({1, 2, 3, 4, 5}), kEarlierSigned)));
  dir.write("later.jsonl", writeExport(exportSignedAt(entriesOf({1, 2, 3}), kLaterSigned)));
  ASSERT_EQ(
      runVeskaudit({"audit", "--state", "state", "earlier.jsonl"}, dir.path().string()).status, 0);
  const std::filesystem::path elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path folder = dir.path() / "state" / sha256Hex(kTenant) / "evidence";
  std::filesystem::create_directory_symlink(elsewhere, folder);
  RunResult r =
      runVeskaudit({"audit", "--state", "state", "--json", "later.jsonl"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  auto record = json::parse(r.out.substr(0, r.out.find('\n')));
  ASSERT_TRUE(record) << r.out;
  EXPECT_EQ(record->find("outcome")->text, "broken");
  EXPECT_EQ(record->find("evidence")->kind, json::Kind::Null);
  const json::Value* errors = record->find("errors");
  ASSERT_TRUE(errors && !errors->items.empty());
  EXPECT_EQ(errors->items.back().text, "evidence not written: evidence folder state/" +
                                           sha256Hex(kTenant) +
                                           "/evidence is a symbolic link; it is not followed");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(AuditEvidence, EvidenceIsNeverOverwritten) {
  ScratchDir dir;
  auditTwice(dir, writeExport(exportSignedAt(entriesOf({1, 2, 3, 4, 5}), kEarlierSigned)),
             writeExport(exportSignedAt(entriesOf({1, 2, 3}), kLaterSigned)));
  // The same broken export again, twice: three files, none overwritten, whatever the second.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(
        runVeskaudit({"audit", "--state", "state", "later.jsonl"}, dir.path().string()).status, 1);
  }
  size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path() / "state" /
                                                           sha256Hex(kTenant) / "evidence")) {
    EXPECT_EQ(runChecker(f.path()).status, 0) << f.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace vesk::testing
