/*
 * Tests how ranges missing from an export are matched with the tombstones that explain them. Most
 * tests build entries with the small helpers, run them through RetentionCheck by way of checkGaps,
 * and compare the gaps, errors, warnings and counts left in Findings. Others call
 * tombstoneIsWellFormed, missingRanges and summarizeGaps directly. One test compares the check
 * with a slow but simple computation on random logs. The expected messages are spelled out in full
 * here, so a change of wording in the check has to be made in these helpers and case lists too.
 */
#include "verifier/gaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/whole_export.h"
#include "util/timepoint.h"

namespace vesk {
namespace {

// The tombstone that the i-th gap found refers to.
const veskverify::Tombstone& tombstoneOf(const Findings& f, size_t i) {
  // A gap holds an index into Tombstones. Both lookups use at(), so a bad index throws instead of
  // reading out of bounds. The reference is valid only as long as the findings are.
  return f.result.Tombstones.at(f.result.Gaps.at(i).Tombstone);
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Time at(const char* text) {
  auto t = parseRFC3339(text);
  // This expectation does not stop the test. A text that cannot be parsed marks the test as
  // failed, and the zero time is then used.
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : Time{};
}

EntryView entry(uint64_t seq) {
  EntryView e;
  // The tenant is the same as in the header that checkGaps sets up.
  e.TenantID = "tenant-acme";
  e.Sequence = seq;
  e.ActorID = "actor-1";
  e.Capability = "files.read";
  return e;
}

// A tombstone that breaks no rule as long as `to` precedes the entry carrying it.
TombstoneView goodTombstone(uint64_t from, uint64_t to) {
  TombstoneView t;
  t.FromSequence = from;
  t.ToSequence = to;
  t.Reason = "retention period elapsed";
  t.AuthorizedBy = "ops@acme";
  t.PolicyID = "ret-90d";
  // For a reversed range the unsigned count wraps: 5..3 gives 2^64 - 1. The cases with such ranges
  // expect only the error about the range, so the count does not matter there.
  t.RecordCount = to - from + 1;
  t.RemovedAt = at("2024-06-01T00:00:00+02:00");
  return t;
}

// The entry that carries a tombstone takes up a sequence of its own, so seq counts as present and
// does not appear as missing.
EntryView withTombstone(uint64_t seq, TombstoneView t) {
  EntryView e = entry(seq);
  e.Capability = "retention.tombstone";
  e.Tombstone = std::move(t);
  return e;
}

EntryView tombstoned(uint64_t seq, uint64_t from, uint64_t to) {
  return withTombstone(seq, goodTombstone(from, to));
}

std::vector<EntryView> plain(std::initializer_list<uint64_t> seqs) {
  std::vector<EntryView> out;
  for (uint64_t s : seqs) out.push_back(entry(s));
  return out;
}

// The retention check over the entries, shown to it as the verifier shows them while it reads an
// export whose chain holds.
void checkGaps(const std::vector<EntryView>& entries, Findings& f) {
  ExportFile exp;
  exp.Header.TenantID = "tenant-acme";
  exp.Entries = entries;
  RetentionCheck check;
  runEntryCheck(check, exp, f);
}

// A range of one sequence is still written with both ends, such as 2..2.
std::string missing(uint64_t from, uint64_t to) {
  return "sequence range " + std::to_string(from) + ".." + std::to_string(to) +
         " is missing from the export and no tombstone names it; a range removed without a "
         "tombstone is a deleted record, not retention";
}

// The count covers entries inside the range that carry no tombstone themselves. This is a warning
// and not an error, as the removal is recorded and the entries are still there.
std::string partial(uint64_t seq, uint64_t from, uint64_t to, uint64_t count) {
  return "tombstone at sequence " + std::to_string(seq) + " names range " + std::to_string(from) +
         ".." + std::to_string(to) + " and the export still contains " + std::to_string(count) +
         " entry(ies) in it; the log was linked before the removal, so the removal is recorded but "
         "nothing is missing from this export";
}

// The ranges come as one string joined with ", ", in the order of the gaps. In the expected
// warnings this text stands last, behind those about entries still present.
std::string summary(const std::string& count, const std::string& ranges) {
  return count +
         " sequence range(s) were removed under retention and are named by tombstones: " + ranges;
}

struct Gap {
  // Here tombstone is the sequence of the entry that carries it, not an index into the results.
  uint64_t from, to, tombstone;
};

struct GapCase {
  const char* name;
  std::vector<EntryView> entries;
  std::vector<Gap> gaps;
  // Malformed tombstones are counted as well, so this can be larger than the number that could
  // explain a gap.
  int64_t tombstonesChecked;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

void expectOutcome(const GapCase& c, const Findings& found) {
  SCOPED_TRACE(c.name);
  // The sizes must agree before the loop indexes both lists. A failure here leaves only this
  // function, so the remaining cases still run.
  ASSERT_EQ(found.result.Gaps.size(), c.gaps.size());
  for (size_t i = 0; i < c.gaps.size(); ++i) {
    EXPECT_EQ(found.result.Gaps[i].FromSequence, c.gaps[i].from) << i;
    EXPECT_EQ(found.result.Gaps[i].ToSequence, c.gaps[i].to) << i;
    EXPECT_EQ(tombstoneOf(found, i).Sequence, c.gaps[i].tombstone) << i;
  }
  // Gapped is set only by ranges that a tombstone explains. A missing range without one is an
  // error and leaves it false.
  EXPECT_EQ(found.result.Gapped, !c.gaps.empty());
  EXPECT_EQ(found.result.TombstonesChecked, c.tombstonesChecked);
  EXPECT_EQ(found.result.Errors, c.errors);
  EXPECT_EQ(found.result.Warnings, c.warnings);
}

std::vector<EntryView> concat(std::vector<EntryView> a, std::vector<EntryView> b) {
  // Both vectors are passed by value, so the entries of b can be moved out without touching the
  // caller's.
  for (auto& e : b) a.push_back(std::move(e));
  return a;
}

TEST(CheckGaps, AccountsForMissingRangesOnlyThroughOneWellFormedTombstone) {
  TombstoneView blankReason = goodTombstone(3, 4);
  // The blanks include a no-break space and an ideographic space, so a test for ASCII whitespace
  // alone would take this reason as stated.
  blankReason.Reason = " \t\u00a0\u3000\n";
  TombstoneView noRemoval = goodTombstone(3, 4);
  noRemoval.RemovedAt = Time{};

  // Each case lists entries, gaps, tombstones checked, errors and warnings. A gap needs one
  // tombstone that contains it whole: 3..5 and 6..8 together do not explain 3..8. One tombstone
  // may explain several gaps, though, as in the last case, where 2..kMax-1 covers the ranges on
  // both sides of the entry at kMax - 2. If several contain the gap, the first in export order is
  // taken. A first sequence of 0 ends the check before a tombstone is counted.
  const std::vector<GapCase> cases = {
      {"accounted gap",
       concat(plain({1, 2, 5}), {tombstoned(6, 3, 4)}),
       {{3, 4, 6}},
       1,
       {},
       {summary("1", "3..4")}},
      {"gap without tombstone", plain({1, 2, 5}), {}, 0, {missing(3, 4)}, {}},
      {"accounted prefix",
       {tombstoned(3, 1, 2), entry(4)},
       {{1, 2, 3}},
       1,
       {},
       {summary("1", "1..2")}},
      {"unexplained prefix", plain({3, 4}), {}, 0, {missing(1, 2)}, {}},
      {"nothing missing", plain({1, 2, 3}), {}, 0, {}, {}},
      {"no entries", {}, {}, 0, {}, {}},
      {"first sequence 0 stops everything",
       concat(plain({0, 1, 4}), {tombstoned(5, 2, 9), tombstoned(6, 1, 1)}),
       {},
       0,
       {"the export's first entry has sequence 0; sequences start at 1"},
       {}},
      {"tombstone that does not precede itself",
       concat(plain({1, 2, 5}), {tombstoned(6, 3, 6)}),
       {},
       1,
       {"entry sequence 6: tombstone names 3..6, which does not precede the tombstone's own "
        "sequence; a tombstone cannot explain itself away",
        missing(3, 4)},
       {}},
      {"reversed tombstone",
       concat(plain({1, 2}), {tombstoned(6, 5, 3)}),
       {},
       1,
       {"entry sequence 6: tombstone range 5..3 is not a range", missing(3, 5)},
       {}},
      {"tombstone starting at 0",
       {tombstoned(3, 0, 2)},
       {},
       1,
       {"entry sequence 3: tombstone range 0..2 is not a range", missing(1, 2)},
       {}},
      {"blank reason",
       concat(plain({1, 2, 5}), {withTombstone(6, blankReason)}),
       {},
       1,
       {"entry sequence 6: tombstone names range 3..4 and states no reason", missing(3, 4)},
       {}},
      {"zero removal time",
       concat(plain({1, 2, 5}), {withTombstone(6, noRemoval)}),
       {},
       1,
       {"entry sequence 6: tombstone names range 3..4 and no removal time", missing(3, 4)},
       {}},
      {"two tombstones that only together span the gap",
       concat(plain({1, 2}), {tombstoned(9, 3, 5), tombstoned(10, 6, 8)}),
       {},
       2,
       {missing(3, 8)},
       {}},
      {"gap inside a larger tombstone",
       concat(plain({1, 2, 5, 6, 7, 8, 9, 10}), {tombstoned(11, 1, 10)}),
       {{3, 4, 11}},
       1,
       {},
       {partial(11, 1, 10, 8), summary("1", "3..4")}},
      {"tombstone over entries all present",
       concat(plain({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {tombstoned(11, 1, 10)}),
       {},
       1,
       {},
       {partial(11, 1, 10, 10)}},
      {"two accounted gaps in sequence order",
       concat(plain({1, 2, 5, 6}), {tombstoned(8, 7, 7), tombstoned(9, 3, 4)}),
       {{3, 4, 9}, {7, 7, 8}},
       2,
       {},
       {summary("2", "3..4, 7..7")}},
      {"gap after a tombstone over present entries",
       concat(plain({1, 2}), {tombstoned(3, 1, 2), entry(7)}),
       {},
       1,
       {missing(4, 6)},
       {partial(3, 1, 2, 2)}},
      {"the first covering tombstone in export order wins",
       {entry(1), tombstoned(5, 2, 4), tombstoned(6, 1, 4)},
       {{2, 4, 5}},
       2,
       {},
       {partial(6, 1, 4, 1), summary("1", "2..4")}},
      {"an earlier tombstone that does not contain the gap is passed over",
       {entry(1), tombstoned(5, 3, 4), tombstoned(6, 2, 3), tombstoned(7, 1, 4)},
       {{2, 4, 7}},
       3,
       {},
       {partial(7, 1, 4, 1), summary("1", "2..4")}},
      {"a malformed tombstone never accounts for a gap",
       {entry(1), tombstoned(5, 2, 5), tombstoned(6, 2, 4)},
       {{2, 4, 6}},
       2,
       {"entry sequence 5: tombstone names 2..5, which does not precede the tombstone's own "
        "sequence; a tombstone cannot explain itself away"},
       {summary("1", "2..4")}},
      {"sequences near the top of the range",
       {entry(1), entry(kMax - 2), tombstoned(kMax, 2, kMax - 1)},
       {{2, kMax - 3, kMax}, {kMax - 1, kMax - 1, kMax}},
       1,
       {},
       {"tombstone at sequence 18446744073709551615 names range 2..18446744073709551614 and the "
        "export still contains 1 entry(ies) in it; the log was linked before the removal, so the "
        "removal is recorded but nothing is missing from this export",
        "2 sequence range(s) were removed under retention and are named by tombstones: "
        "2..18446744073709551612, 18446744073709551614..18446744073709551614"}},
  };
  for (const auto& c : cases) {
    Findings found;
    checkGaps(c.entries, found);
    expectOutcome(c, found);
  }
}

// The rules are tried in a fixed order: a valid range, an end before the carrying entry, a reason,
// an operator, a removal time. Several cases break more than one rule at once, so the single
// expected error shows which comes first. The messages name sequence 10 because the loop puts each
// tombstone on that entry.
TEST(CheckGaps, ReportsOnlyTheFirstBrokenRuleOfEachTombstone) {
  struct Case {
    const char* name;
    TombstoneView t;
    std::string error;
  };
  // Starting from a good tombstone and replacing the texts leaves the range and the removal time
  // as the only other things that can break a rule.
  auto make = [](uint64_t from, uint64_t to, const char* reason, const char* by, bool removed,
                 const char* policy) {
    TombstoneView t = goodTombstone(from, to);
    t.Reason = reason;
    t.AuthorizedBy = by;
    t.PolicyID = policy;
    if (!removed) t.RemovedAt = Time{};
    return t;
  };
  const std::vector<Case> cases = {
      {"not a range before everything", make(1, 0, "", "", false, ""),
       "entry sequence 10: tombstone range 1..0 is not a range"},
      {"self-explaining before reason", make(3, 10, "", "", false, ""),
       "entry sequence 10: tombstone names 3..10, which does not precede the tombstone's own "
       "sequence; a tombstone cannot explain itself away"},
      {"ending after itself", make(3, 12, "why", "ops", true, ""),
       "entry sequence 10: tombstone names 3..12, which does not precede the tombstone's own "
       "sequence; a tombstone cannot explain itself away"},
      {"reason before operator", make(3, 4, "  ", " ", false, ""),
       "entry sequence 10: tombstone names range 3..4 and states no reason"},
      {"policy does not stand in for the operator", make(3, 4, "why", "\u2003\t", true, "ret-90d"),
       "entry sequence 10: tombstone names range 3..4 and no authorising operator or policy"},
      {"operator before removal time", make(3, 4, "why", "", false, "ret-90d"),
       "entry sequence 10: tombstone names range 3..4 and no authorising operator or policy"},
      {"removal time absent", make(3, 4, "why", "ops", false, ""),
       "entry sequence 10: tombstone names range 3..4 and no removal time"},
      {"removal time at the zero instant with an offset",
       [&] {
         TombstoneView t = make(3, 4, "why", "ops", true, "");
         // Midnight UTC is 02:00 at an offset of +02:00, so this is the zero instant although its
         // written form and offset differ from Time{}. The rule has to compare instants to find
         // it.
         t.RemovedAt = at("0001-01-01T02:00:00+02:00");
         return t;
       }(),
       "entry sequence 10: tombstone names range 3..4 and no removal time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Findings found;
    EXPECT_FALSE(tombstoneIsWellFormed(withTombstone(10, c.t), found));
    EXPECT_EQ(found.result.Errors, std::vector<std::string>{c.error});
  }

  // The accepted side of the rules: blanks around a text do not make it blank, an empty policy is
  // allowed beside an operator, and 3..9 may end directly before entry 10.
  Findings found;
  TombstoneView padded = goodTombstone(3, 9);
  padded.Reason = "\u00a0 retention \t";
  padded.AuthorizedBy = " ops ";
  padded.PolicyID = "";
  EXPECT_TRUE(tombstoneIsWellFormed(withTombstone(10, padded), found));
  EXPECT_TRUE(found.result.Errors.empty());
}

TEST(CheckGaps, GapsReferToTheirTombstoneAsWrittenAndHoldItOnce) {
  // The entries are 1, 2, 5 and 11, so the single range 1..10 explains two separate gaps. The
  // padded texts and the fraction and offset of the time are there to show that nothing is trimmed
  // or normalised on the way into the result.
  TombstoneView t = goodTombstone(1, 10);
  t.Reason = " retention period elapsed ";
  t.AuthorizedBy = "ops@acme\t";
  t.PolicyID = "";
  t.RemovedAt = at("2024-06-01T00:00:00.25+02:00");
  Findings found;
  checkGaps(concat(plain({1, 2, 5}), {withTombstone(11, t)}), found);
  ASSERT_EQ(found.result.Gaps.size(), 2u);  // 3..4 and 6..10
  EXPECT_EQ(found.result.Gaps[0].FromSequence, 3u);
  EXPECT_EQ(found.result.Gaps[0].ToSequence, 4u);
  EXPECT_EQ(found.result.Gaps[1].FromSequence, 6u);
  EXPECT_EQ(found.result.Gaps[1].ToSequence, 10u);
  // Both gaps refer to the one tombstone, held once with its texts as the export wrote them.
  ASSERT_EQ(found.result.Tombstones.size(), 1u);
  EXPECT_EQ(found.result.Gaps[0].Tombstone, 0u);
  EXPECT_EQ(found.result.Gaps[1].Tombstone, 0u);
  const veskverify::Tombstone& held = found.result.Tombstones[0];
  EXPECT_EQ(held.Sequence, 11u);
  EXPECT_EQ(held.Reason, " retention period elapsed ");
  EXPECT_EQ(held.AuthorizedBy, "ops@acme\t");
  EXPECT_EQ(held.PolicyID, "");
  EXPECT_EQ(formatRFC3339(fromPublic(held.RemovedAt)), "2024-06-01T00:00:00.25+02:00");
}

TEST(CheckGaps, EveryMalformedTombstoneIsCountedAndReported) {
  std::vector<EntryView> entries = plain({1, 2, 3});
  TombstoneView broken;
  broken.FromSequence = 1;
  broken.ToSequence = 0;
  // The carrying entries fill 4 to 10, so no range is missing and the seven errors come from the
  // tombstones alone. Seven is also below the cap on errors, so each one can be compared.
  for (uint64_t s = 4; s <= 10; ++s) entries.push_back(withTombstone(s, broken));
  Findings found;
  checkGaps(entries, found);
  std::vector<std::string> want;
  for (int s = 4; s <= 10; ++s) {
    want.push_back("entry sequence " + std::to_string(s) + ": tombstone range 1..0 is not a range");
  }
  EXPECT_EQ(found.result.Errors, want);
  EXPECT_EQ(found.result.TombstonesChecked, 7);
  EXPECT_TRUE(found.result.Warnings.empty());
  EXPECT_FALSE(found.result.Gapped);
}

// Tombstones are judged as they are read and only what a result can show is kept of those that
// are not well formed; every one of them is still counted, and the well-formed ones after them
// still account for their ranges.
TEST(CheckGaps, ManyMalformedTombstonesKeepTheFirstFindingsAndTheCount) {
  std::vector<EntryView> entries = plain({1});
  // An empty tombstone has the range 0..0, which is refused because sequences start at 1. The
  // entries at 2 to 5001 give 5000 of them.
  for (uint64_t s = 2; s <= 5001; ++s) entries.push_back(withTombstone(s, TombstoneView{}));
  entries.push_back(tombstoned(5003, 5002, 5002));
  Findings found;
  checkGaps(entries, found);
  // 25 errors are kept and a closing line says that more were dropped. Index 24 therefore belongs
  // to sequence 26, as the first malformed tombstone is at 2.
  ASSERT_EQ(found.result.Errors.size(), 26u);
  EXPECT_EQ(found.result.Errors[0], "entry sequence 2: tombstone range 0..0 is not a range");
  EXPECT_EQ(found.result.Errors[24], "entry sequence 26: tombstone range 0..0 is not a range");
  EXPECT_EQ(found.result.Errors[25], "... further errors truncated");
  // The 5000 malformed ones and the good one at 5003, so the count goes on after the errors are
  // cut off.
  EXPECT_EQ(found.result.TombstonesChecked, 5001);
  ASSERT_EQ(found.result.Gaps.size(), 1u);
  EXPECT_EQ(found.result.Gaps[0].FromSequence, 5002u);
  EXPECT_EQ(tombstoneOf(found, 0).Sequence, 5003u);
  EXPECT_EQ(tombstoneOf(found, 0).Reason, "retention period elapsed");
}

TEST(CheckGaps, MissingRangeErrorsGoThroughTheErrorCap) {
  std::vector<EntryView> entries;
  // The odd sequences 1 to 61 leave the even ones 2 to 60 missing. The 25th hole is 50, the last
  // one reported before the cap.
  for (uint64_t s = 1; s <= 61; s += 2) entries.push_back(entry(s));  // 30 single-sequence holes
  Findings found;
  checkGaps(entries, found);
  ASSERT_EQ(found.result.Errors.size(), 26u);
  EXPECT_EQ(found.result.Errors[0], missing(2, 2));
  EXPECT_EQ(found.result.Errors[24], missing(50, 50));
  EXPECT_EQ(found.result.Errors[25], "... further errors truncated");
}

// Only well-formed tombstones account for missing ranges, the first of them in export order.
TEST(CheckGaps, UsesOnlyWellFormedTombstonesInExportOrder) {
  TombstoneView broken = goodTombstone(2, 2);
  broken.Reason = "";
  Findings found;
  // Gap 2..3 is explained by the tombstone at 4. The sequence 7 is named by the ones at 8 and 9,
  // and the earlier one is taken. The tombstone at 5 has no reason, which gives the only error,
  // but it is still one of the four checked.
  checkGaps({entry(1), tombstoned(4, 2, 3), withTombstone(5, broken), entry(6), tombstoned(8, 7, 7),
             tombstoned(9, 7, 7)},
            found);
  ASSERT_EQ(found.result.Gaps.size(), 2u);
  EXPECT_EQ(tombstoneOf(found, 0).Sequence, 4u);
  EXPECT_EQ(tombstoneOf(found, 1).Sequence, 8u);
  EXPECT_EQ(found.result.TombstonesChecked, 4);
  EXPECT_EQ(found.result.Errors.size(), 1u);
}

SequenceList listOf(const std::vector<uint64_t>& numbers) {
  SequenceList list;
  for (uint64_t s : numbers) list.push_back(s);
  return list;
}

// These cases give missingRanges its numbers directly, so they can hold inputs that the retention
// check stops at, such as a first sequence of 0. In 5, 3, 8 the 3 lies below the highest seen and
// changes nothing, so the next range starts at 6.
TEST(MissingRanges, FollowsTheSequencesFromOne) {
  struct Case {
    std::vector<uint64_t> seqs;
    std::vector<SequenceRange> want;
  } cases[] = {
      {{}, {}},
      {{1, 2, 3}, {}},
      {{3}, {{1, 2}}},
      {{2, 3}, {{1, 1}}},
      {{1, 4, 5, 9}, {{2, 3}, {6, 8}}},
      {{1, kMax}, {{2, kMax - 1}}},
      {{kMax}, {{1, kMax - 1}}},
      {{kMax - 1, kMax}, {{1, kMax - 2}}},
      // Out of order: the highest sequence seen so far is the reference.
      {{5, 3, 8}, {{1, 4}, {6, 7}}},
      {{0, 2}, {{1, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missingRanges(listOf(c.seqs)), c.want) << ::testing::PrintToString(c.seqs);
  }
}

TEST(MissingRanges, NothingFollowsTheLargestSequence) {
  // A sequence after 2^64 - 1 cannot be larger, so it must not open a range that wraps to 0.
  const std::vector<uint64_t> sequences = {1, kMax, 5};
  // Adding one to kMax gives 0, so without that rule the 5 would wrongly report 0..4 as missing.
  EXPECT_EQ(missingRanges(listOf(sequences)), (std::vector<SequenceRange>{{2, kMax - 1}}));
}

TEST(SummarizeGaps, LeavesFindingsWithoutGapsAlone) {
  Findings found;
  // Without a gap there must be no summary at all, not one that counts zero ranges.
  summarizeGaps(found);
  EXPECT_FALSE(found.result.Gapped);
  EXPECT_TRUE(found.result.Warnings.empty());
}

// The definitions, computed the direct way: every range against every tombstone, every tombstone
// against every entry.
struct Reference {
  struct Gap {
    // Holds the sequence of the carrying entry, so gaps can be compared without the index that the
    // real result uses.
    uint64_t FromSequence, ToSequence, TombstoneSequence;
  };
  std::vector<Gap> gaps;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Needs entries in rising order and usable tombstones in export order. It steps through each
// missing sequence, so it suits only small logs. The errors hold just the unexplained ranges;
// those of malformed tombstones are left to the caller, as is the summary warning.
Reference directly(const std::vector<EntryView>& entries,
                   const std::vector<const EntryView*>& usable) {
  Reference ref;
  // The missing ranges: every sequence between two neighbouring entries (and from 1), one by one.
  std::vector<SequenceRange> ranges;
  // Starting from 0 makes the first candidate 1, so a log that begins later gets a missing prefix.
  uint64_t prev = 0;
  for (const EntryView& e : entries) {
    for (uint64_t s = prev + 1; s < e.Sequence; ++s) {
      // Neighbouring sequences grow one range. An entry between two holes keeps them apart: with
      // 1, 4 and 6 present, 2 and 3 join, but 5 starts a new range because 3 + 1 is not 5.
      if (!ranges.empty() && ranges.back().to + 1 == s) {
        ranges.back().to = s;
      } else {
        ranges.push_back({s, s});
      }
    }
    prev = e.Sequence;
  }
  for (const SequenceRange& r : ranges) {
    const EntryView* hit = nullptr;
    for (const EntryView* u : usable) {
      if (u->Tombstone->FromSequence <= r.from && r.to <= u->Tombstone->ToSequence) {
        hit = u;
        // Stopping at the first hit gives the earliest tombstone in export order, which is the one
        // the check must choose.
        break;
      }
    }
    if (hit == nullptr) {
      ref.errors.push_back(missing(r.from, r.to));
    } else {
      ref.gaps.push_back({r.from, r.to, hit->Sequence});
    }
  }
  for (const EntryView* u : usable) {
    uint64_t n = 0;
    for (const EntryView& e : entries) {
      // Entries with a tombstone of their own are left out of the count, and both bounds belong to
      // the range.
      if (!e.Tombstone && e.Sequence >= u->Tombstone->FromSequence &&
          e.Sequence <= u->Tombstone->ToSequence) {
        ++n;
      }
    }
    if (n > 0) {
      ref.warnings.push_back(
          partial(u->Sequence, u->Tombstone->FromSequence, u->Tombstone->ToSequence, n));
    }
  }
  return ref;
}

TEST(CheckGaps, AgreesWithTheDirectComputationOnRandomLogs) {
  // The seed is fixed and the standard defines this generator's output, so a failing round can be
  // repeated by its number.
  std::mt19937_64 rng(20240501);
  size_t gaps = 0, unaccounted = 0, warnings = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<EntryView> entries;
    uint64_t seq = 0;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      // Three times in four the next sequence follows directly. Otherwise up to four are skipped,
      // which makes the holes.
      seq += 1 + (rng() % 4 == 0 ? rng() % 5 : 0);
      // Waiting until seq is above 3 keeps seq - 1 from being zero as a divisor in the next lines.
      if (seq > 3 && rng() % 3 == 0) {
        const uint64_t from = 1 + rng() % (seq - 1);
        // The offset is at most seq - from - 1, so the range ends at seq - 1 or earlier: for seq 9
        // and from 4, to lies in 4..8. The range itself is therefore always valid.
        const uint64_t to = from + rng() % (seq - from);
        entries.push_back(tombstoned(seq, from, to));
        // A blank operator is the only rule broken in these logs. It makes about one tombstone in
        // eight malformed.
        if (rng() % 8 == 0) entries.back().Tombstone->AuthorizedBy = " ";
      } else {
        entries.push_back(entry(seq));
      }
    }
    // The well-formed tombstones, and the findings of those that are not, in export order.
    Findings judged;
    // These point into entries, so they are gathered only after the vector has stopped growing; a
    // later push_back could move the elements.
    std::vector<const EntryView*> usable;
    for (const EntryView& e : entries) {
      if (e.Tombstone && tombstoneIsWellFormed(e, judged)) usable.push_back(&e);
    }
    const std::vector<std::string> tombstoneErrors = judged.result.Errors;
    Reference ref = directly(entries, usable);
    // The summary is added once, behind the warnings about entries still present, and only if at
    // least one gap was explained.
    if (!ref.gaps.empty()) {
      std::string list;
      for (const Reference::Gap& g : ref.gaps) {
        list += (list.empty() ? "" : ", ") + std::to_string(g.FromSequence) + ".." +
                std::to_string(g.ToSequence);
      }
      ref.warnings.push_back(std::to_string(ref.gaps.size()) +
                             " sequence range(s) were removed under retention and are named by "
                             "tombstones: " +
                             list);
    }
    Findings found;
    checkGaps(entries, found);
    // The loop below uses one index for both lists, so a difference in size has to end the test
    // here.
    ASSERT_EQ(found.result.Gaps.size(), ref.gaps.size());
    for (size_t i = 0; i < ref.gaps.size(); ++i) {
      EXPECT_EQ(found.result.Gaps[i].FromSequence, ref.gaps[i].FromSequence);
      EXPECT_EQ(found.result.Gaps[i].ToSequence, ref.gaps[i].ToSequence);
      EXPECT_EQ(tombstoneOf(found, i).Sequence, ref.gaps[i].TombstoneSequence);
    }
    std::vector<std::string> wantErrors;
    // Errors of tombstones come first, as they are found while the entries are read; a range can
    // be called unexplained only once all tombstones are known.
    for (const std::string& e : tombstoneErrors) wantErrors.push_back(e);
    for (const std::string& e : ref.errors) {
      if (wantErrors.size() < 25) wantErrors.push_back(e);
    }
    // The closing line appears only if something was dropped. Three tombstone errors and 24
    // missing ranges leave 25 errors and this line, while exactly 25 in total leave no such line.
    if (tombstoneErrors.size() + ref.errors.size() > 25) {
      wantErrors.push_back("... further errors truncated");
    }
    EXPECT_EQ(found.result.Errors, wantErrors);
    EXPECT_EQ(found.result.Warnings, ref.warnings);
    // The totals over all rounds guard against a generator change that would leave the comparisons
    // above with nothing to compare.
    gaps += ref.gaps.size();
    unaccounted += ref.errors.size();
    warnings += ref.warnings.size();
  }
  // The rounds exercise every outcome, many times over.
  EXPECT_GT(gaps, 100u);
  EXPECT_GT(unaccounted, 100u);
  EXPECT_GT(warnings, 100u);
}

TEST(CheckGaps, CountsEntriesWithoutATombstoneWithinTheBounds) {
  // The entries at 3 and 6 carry tombstones of their own and are not counted; 2 and 7 sit on the
  // bounds and are.
  Findings found;
  // Sequences 5 and 8 are absent. The tombstone at 6 explains 5, ahead of the one at 9 whose range
  // also holds it, and nothing names 8.
  checkGaps({entry(1), entry(2), tombstoned(3, 1, 1), entry(4), tombstoned(6, 5, 5), entry(7),
             tombstoned(9, 2, 7)},
            found);
  ASSERT_EQ(found.result.Warnings.size(), 3u);  // and the summary of the one gap, 5..5
  EXPECT_EQ(found.result.Warnings[0], partial(3, 1, 1, 1));
  // The range 2..7 holds entries 2, 3, 4, 6 and 7. Without the carriers at 3 and 6, three are
  // left.
  EXPECT_EQ(found.result.Warnings[1], partial(9, 2, 7, 3));
  EXPECT_EQ(found.result.Errors, (std::vector<std::string>{missing(8, 8)}));
}

}  // namespace
}  // namespace vesk
