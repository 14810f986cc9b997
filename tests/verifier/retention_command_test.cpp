// Retention gaps, tombstones and shred events through the real executable, on really signed
// exports: the tombstone object is part of each hashed entry, so every row is a valid chain.
#include <gtest/gtest.h>

#include <functional>

#include "support/export_run.h"
#include "support/export_writer.h"

namespace vesk {
namespace {

// Builds a tombstone for the inclusive range from..to. It doesn't know which entry will carry it;
// exportOf decides that.
TombstoneView tombstone(uint64_t from, uint64_t to) {
  return TombstoneView{from,  to, "retention", "ops@example",
                       "p-7", 0,  0,           *parseRFC3339("2024-04-01T00:00:00Z")};
}

// Entries with the given sequences; tombstones[k] is put on the entry with sequence k.
ExportFile exportOf(std::vector<uint64_t> sequences,
                    std::vector<std::pair<uint64_t, TombstoneView>> tombstones = {},
                    std::function<void(EntryView&)> each = nullptr) {
  // Entries are finished completely before makeExport links them, so tombstones and edits are
  // covered by the hashes. Changing an entry afterwards would add chain errors to the ones a row
  // expects.
  std::vector<EntryView> entries;
  for (uint64_t s : sequences) {
    entries.push_back(testing::sampleEntry(s));
    // A pair whose sequence isn't in the list is silently dropped, and of two pairs for the same
    // sequence the later one wins.
    for (const auto& [at, t] : tombstones) {
      if (at == s) entries.back().Tombstone = t;
    }
    // An empty function tests false and is skipped. It runs after the tombstone is set, so it can
    // see or replace it.
    if (each) each(entries.back());
  }
  return testing::makeExport(entries);
}

// Shared by the rows that lose 3..4 without a valid explanation: no tombstone at all, one that
// names itself, and one with a blank reason.
const std::string kMissing34 =
    "sequence range 3..4 is missing from the export and no tombstone names it; a range removed "
    "without a tombstone is a deleted record, not retention";

TEST(RetentionCommand, GapsTombstonesAndVerdicts) {
  struct Case {
    std::string name;
    ExportFile exp;
    std::string verdict;
    std::vector<std::string> errors;
    std::string warningWith;  // a warning that must be present
    std::string gaps;         // the gap ranges, "from..to@tombstone" joined by ","
  } cases[] = {
      {"accounted gap",
       exportOf({1, 2, 5, 6}, {{6, tombstone(3, 4)}}),
       "OK_WITH_GAPS",
       {},
       "1 sequence range(s) were removed under retention and are named by tombstones: 3..4",
       "3..4@6"},
      {"prefix gap",
       exportOf({3, 4}, {{4, tombstone(1, 2)}}),
       "OK_WITH_GAPS",
       {},
       "1 sequence range(s) were removed under retention and are named by tombstones: 1..2",
       "1..2@4"},
      {"gap inside a larger tombstone",
       exportOf({1, 2, 5, 11}, {{11, tombstone(1, 10)}}),
       "OK_WITH_GAPS",
       {},
       "tombstone at sequence 11 names range 1..10 and the export still contains 3 entry(ies) in "
       "it; the log was linked before the removal, so the removal is recorded but nothing is "
       "missing from this export",
       "3..4@11,6..10@11"},
      {"unaccounted gap", exportOf({1, 2, 5}), "FAIL", {kMissing34}, "", ""},
      {"two tombstones that only together span the gap",
       exportOf({1, 2, 9, 10}, {{9, tombstone(3, 5)}, {10, tombstone(6, 8)}}),
       "FAIL",
       {"sequence range 3..8 is missing from the export and no tombstone names it; a range "
        "removed without a tombstone is a deleted record, not retention"},
       "",
       ""},
      {"tombstone naming itself",
       exportOf({1, 2, 5, 6}, {{6, tombstone(3, 6)}}),
       "FAIL",
       {"entry sequence 6: tombstone names 3..6, which does not precede the tombstone's own "
        "sequence; a tombstone cannot explain itself away",
        kMissing34},
       "",
       ""},
      {"blank reason",
       exportOf({1, 2, 5, 6}, {{6, TombstoneView{3, 4, " \xc2\xa0\t", "ops", "", 0, 0,
                                                 *parseRFC3339("2024-04-01T00:00:00Z")}}}),
       "FAIL",
       {"entry sequence 6: tombstone names range 3..4 and states no reason", kMissing34},
       "",
       ""},
      {"sequence 0 first",
       exportOf({0, 1}),
       "FAIL",
       {"the export's first entry has sequence 0; sequences start at 1"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    auto o = testing::runExport(c.exp);
    EXPECT_EQ(o.verdict, c.verdict) << c.name;
    // The full list in order, so an extra error fails the row as well as a missing one.
    EXPECT_EQ(o.errors, c.errors) << c.name;
    // The exit status follows the errors alone: a gap under a valid tombstone still exits with 0.
    EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1) << c.name;
    // Only presence is checked, so a run may give further warnings.
    if (!c.warningWith.empty()) {
      EXPECT_NE(std::find(o.warnings.begin(), o.warnings.end(), c.warningWith), o.warnings.end())
          << c.name;
    }
    std::string gaps;
    // A missing member leaves the string empty, the same as no gaps.
    if (const json::Value* list = o.result.find("gaps")) {
      for (const auto& g : list->items) {
        if (!gaps.empty()) gaps += ",";
        gaps += g.find("from_sequence")->text + ".." + g.find("to_sequence")->text + "@" +
                g.find("tombstone_sequence")->text;
      }
    }
    // Only explained gaps are listed. Sequences 1, 2, 5 lack 3..4, yet the row expects an empty
    // list and gapped false, because that hole is reported as an error instead.
    EXPECT_EQ(gaps, c.gaps) << c.name;
    EXPECT_EQ(o.member("gapped"), c.gaps.empty() ? "false" : "true") << c.name;
  }
}

TEST(RetentionCommand, ShredEventsAndGapPrecedence) {
  // Encrypts the actor from sequence 2 on and turns sequences 3 and 6 into shred events, so one
  // export holds plain, protected and shredding entries.
  auto shred = [](EntryView& e) {
    if (e.Sequence >= 2) e.ActorID = "enc:v1:" + e.ActorID;
    if (e.Sequence == 3 || e.Sequence == 6) {
      e.Capability = "journal.key-shred";
      e.OccurredAt = *parseRFC3339("2024-05-01T12:00:00.9+02:00");
    }
  };
  auto o = testing::runExport(exportOf({1, 2, 3, 6}, {}, shred));
  EXPECT_EQ(o.verdict, "FAIL");  // 4..5 are missing without a tombstone
  o = testing::runExport(exportOf({1, 2, 3, 4, 5, 6}, {}, shred));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.verdict, "OK_WITH_SHREDDED_FIELDS");
  // Sequences 2 to 6 have an encrypted actor, which makes five; the two shred entries among them
  // are counted too.
  EXPECT_EQ(o.member("protected_entries"), "5");
  ASSERT_EQ(o.result.find("shred_events")->items.size(), 2u);
  // The time is the recorded 12:00:00.9+02:00 moved to UTC with its fraction dropped.
  const std::string shredWarning =
      "a sealed record at sequence 3 states that tenant tenant-acme destroyed its journal "
      "encryption key at 2024-05-01T10:00:00Z; that tenant's journal-encrypted identifier fields "
      "are unreadable after shredding \xe2\x80\x94 this is a recorded erasure, not a chain failure";
  EXPECT_NE(std::find(o.warnings.begin(), o.warnings.end(), shredWarning), o.warnings.end());
  // Gaps take precedence over shred events in the verdict.
  o = testing::runExport(exportOf({1, 2, 3, 6, 7}, {{7, tombstone(4, 5)}}, shred));
  EXPECT_EQ(o.verdict, "OK_WITH_GAPS");
  // The gap decides the verdict, but the shred events stay in the result.
  EXPECT_EQ(o.result.find("shred_events")->items.size(), 2u);
}

}  // namespace
}  // namespace vesk
