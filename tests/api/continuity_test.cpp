// Continuity across exports: really signed exports of one log, compared by the library the way
// an auditor compares an export kept from before with a newer one.
#include <gtest/gtest.h>

#include <optional>

#include "cli/command.h"
#include "hash/digest.h"
#include "model/head.h"
#include "support/export_writer.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using veskverify::ContinuityResult;
using veskverify::TrustInputs;

// The time every test head is signed at unless a case signs it again.
constexpr std::string_view kFirstHeadSigned = "2024-05-01T12:00:00Z";
// A later signing time, still before the exports' exported_at.
constexpr std::string_view kLaterHeadSigned = "2024-05-01T20:00:00Z";

// Both ends of the range count: 3 and 4 stand for sequences 3 and 4 together. The parse result is
// dereferenced unchecked, so removedAt has to be valid RFC 3339 text.
TombstoneView tombstone(uint64_t from, uint64_t to, std::string_view removedAt) {
  return TombstoneView{from, to, "retention", "ops@example", "p-7", 0, 0, *parseRFC3339(removedAt)};
}

// Entries with the given sequences of one tenant; the tombstone, when given, goes on the entry
// with sequence tombstoneAt.
std::vector<EntryView> entriesOf(std::vector<uint64_t> sequences,
                                 std::optional<TombstoneView> tomb = std::nullopt,
                                 uint64_t tombstoneAt = 0,
                                 const std::string& tenant = "tenant-acme") {
  std::vector<EntryView> out;
  for (uint64_t s : sequences) {
    out.push_back(sampleEntry(s, tenant));
    // The match is by sequence, not by index. If tombstoneAt is not among the sequences, no entry
    // gets the tombstone and nothing reports it, so a case that needs one has to name a sequence
    // it also lists.
    if (tomb && s == tombstoneAt) out.back().Tombstone = tomb;
  }
  return out;
}

// Signs the export's head again at `when` with key, embeds the key and carries the new head into
// the anchor and its time stamp.
void signAt(ExportFile& exp, std::string_view when, const KeyPair& key = logKey()) {
  // A reference, so the changes below land in the export itself and the anchors then copy the
  // finished head.
  TreeHead& h = exp.Header.Head;
  h.SignedAt = *parseRFC3339(when);
  // Signing follows the change of SignedAt, so that the signature is made with the new time in
  // place.
  resign(h, key);
  exp.Header.PublicKey = hexEncode(key.pub);
  for (AnchorView& a : exp.Anchors) {
    // Copied after signing. An anchor filled earlier would keep a head with the old time and
    // signature, and would no longer agree with the header.
    a.Head = h;
    if (a.Timestamp) {
      // The stamp's digest is taken over the payload of the new head, so it has to be worked out
      // again whenever the head changes. Its time is set equal to the signing time.
      a.Timestamp->Digest = hash::SHA256Hex(HeadPayload(h));
      a.Timestamp->TimeAt = h.SignedAt;
    }
  }
}

// Entries are taken as given and linked by makeExport, so an edit made to them before this call
// ends up inside a consistently built export. An edit made to the ExportFile afterwards does not.
std::string exportText(std::vector<EntryView> entries, std::string_view signedAt = kFirstHeadSigned,
                       const KeyPair& key = logKey()) {
  ExportFile exp = makeExport(std::move(entries));
  // The time is compared by text and the key by address. With both at their defaults the export
  // stays as makeExport signed it; an equal key held in another object would just lead to one more
  // signing.
  if (signedAt != kFirstHeadSigned || &key != &logKey()) signAt(exp, signedAt, key);
  return writeExport(exp);
}

// The comparison with the earlier side read from the earlier export's checkpoint, made under the
// same trust inputs, gives every finding, count and judgement, and the JSON, of the comparison
// with the export itself, apart from the earlier side's kind. An earlier export that does not
// verify has no checkpoint.
void expectTheSameFromTheCheckpoint(const std::string& earlier, const std::string& later,
                                    const TrustInputs& trust, const ContinuityResult& fromExport) {
  auto made = veskverify::VerifyAndCheckpointBytes(earlier, trust);
  // Two outcomes end here: the earlier bytes could not be read at all, or they were read and no
  // checkpoint was made. In both, the direct comparison must also hold the earlier side as not OK,
  // and there is nothing further to compare.
  if (!made.ok() || !made->Made) {
    EXPECT_FALSE(fromExport.Earlier.OK);
    return;
  }
  // The checkpoint goes through its byte form and back, so the comparison below rests on what that
  // form carries and not on what is still in memory.
  auto bytes = veskverify::CheckpointBytes(*made->Made);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  auto read = veskverify::ReadCheckpointBytes(*bytes);
  ASSERT_TRUE(read.ok()) << read.error().Message;
  // The checkpoint is moved into the call, so read must not be used after this.
  const ContinuityResult r =
      veskverify::VerifyContinuityFromCheckpoint(std::move(*read), later, trust);
  EXPECT_EQ(fromExport.EarlierKind, veskverify::EarlierKind::Export);
  EXPECT_EQ(r.EarlierKind, veskverify::EarlierKind::Checkpoint);
  // The expected text is the export's own JSON with one value swapped. The first match is the
  // right one because the earlier side comes before the later one, and the later side has no kind
  // key. The assertion guards the replace, which would throw on a position of npos.
  std::string want = veskverify::ContinuityJSON(fromExport);
  const std::string kind = "\"kind\":\"export\"";
  ASSERT_NE(want.find(kind), std::string::npos) << want;
  want.replace(want.find(kind), kind.size(), "\"kind\":\"checkpoint\"");
  EXPECT_EQ(veskverify::ContinuityJSON(r), want);
  // The JSON spelled out in JSONHasEveryKeyInOrder has no key for the reason or for the refused
  // flags, so these fields are compared directly.
  EXPECT_EQ(r.Continuous, fromExport.Continuous);
  EXPECT_EQ(r.Compared, fromExport.Compared);
  EXPECT_EQ(r.WhyNotCompared, fromExport.WhyNotCompared);
  EXPECT_EQ(r.EarlierRefused, fromExport.EarlierRefused);
  EXPECT_EQ(r.LaterRefused, fromExport.LaterRefused);
  EXPECT_EQ(r.Earlier.OK, fromExport.Earlier.OK);
  EXPECT_EQ(r.Later.OK, fromExport.Later.OK);
}

// Every comparison of these tests is also made from the earlier export's checkpoint, which must
// come out the same.
ContinuityResult compare(const std::string& earlier, const std::string& later,
                         const TrustInputs& trust = {}) {
  ContinuityResult r = veskverify::VerifyContinuityBytes(earlier, later, trust);
  // A fatal assertion in the helper leaves just the helper. The result is still returned, and the
  // calling test goes on with its own checks.
  expectTheSameFromTheCheckpoint(earlier, later, trust, r);
  return r;
}

// Common counts the sequences both exports hold, changed or not; removed those the earlier holds
// and the later lacks; appended those past the earlier's last. Sequences put back into the middle
// fall into none of them: {1,2,5,6} against {1..7} gives 4, 0 and 1.
struct Counts {
  uint64_t common, removed, appended;
};

void expectCounts(const ContinuityResult& r, Counts c) {
  EXPECT_EQ(r.CommonEntries, c.common);
  EXPECT_EQ(r.RemovedEntries, c.removed);
  EXPECT_EQ(r.AppendedEntries, c.appended);
}

// Not compared, for the reason given, with every count 0.
void expectNotCompared(const ContinuityResult& r, veskverify::NotCompared why) {
  EXPECT_FALSE(r.Compared);
  EXPECT_EQ(r.WhyNotCompared, why);
  expectCounts(r, {0, 0, 0});
}

// An export whose exported entries verify; the later export must verify on its own too.
void expectBothVerify(const ContinuityResult& r) {
  EXPECT_TRUE(r.Earlier.OK) << ::testing::PrintToString(r.Earlier.Errors);
  EXPECT_TRUE(r.Later.OK) << ::testing::PrintToString(r.Later.Errors);
}

TEST(Continuity, AnExtensionWithTheSameHistoryHolds) {
  ContinuityResult r =
      compare(exportText(sampleEntries(5)), exportText(sampleEntries(8), kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_TRUE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{});
  // With empty trust inputs, the key comes from the earlier export.
  EXPECT_EQ(r.KeySource, veskverify::KeySource::EarlierExport);
  EXPECT_TRUE(r.Compared);
  EXPECT_EQ(r.WhyNotCompared, veskverify::NotCompared::None);
  EXPECT_FALSE(r.EarlierRefused);
  EXPECT_FALSE(r.LaterRefused);
  // Sequences 1..5 are in both exports and 6..8 lie past the earlier's last one.
  expectCounts(r, {5, 0, 3});
  EXPECT_EQ(r.Earlier.LastSequence, 5u);
  EXPECT_EQ(r.Later.LastSequence, 8u);
}

TEST(Continuity, AnOldEntryChangedAndTheWholeExportResignedIsFound) {
  std::vector<EntryView> later = sampleEntries(8);
  // Changed before the export is built, so chain, root and signature all cover the edited entry
  // and the later export verifies. The edit shows up just by comparing it with the earlier export.
  later[2].ActorID = "actor-someone-else";  // sequence 3
  ContinuityResult r = compare(exportText(sampleEntries(5)), exportText(later, kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "entry sequence 3 differs between the exports; 1 common entries differ"});
  // A differing entry still counts as common: the counts go by sequence, not by content.
  expectCounts(r, {5, 0, 3});
}

TEST(Continuity, EveryChangedEntryIsCountedAndTheFirstNamed) {
  std::vector<EntryView> later = sampleEntries(6);
  later[1].Capability = "files.write";  // sequence 2
  later[3].Capability = "files.write";  // sequence 4
  ContinuityResult r = compare(exportText(sampleEntries(5)), exportText(later, kLaterHeadSigned));
  expectBothVerify(r);
  // Both changes share one finding, which names the lowest sequence and gives the total, so two
  // edits do not take up two places in the error list.
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "entry sequence 2 differs between the exports; 2 common entries differ"});
}

TEST(Continuity, NewestEntriesDroppedUnderAShorterHeadAreTruncation) {
  // Six entries under a head made for six are a complete export, so the later side verifies by
  // itself. The loss of 7 and 8 appears when the two last sequences are compared.
  ContinuityResult r =
      compare(exportText(sampleEntries(8)), exportText(sampleEntries(6), kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "truncated: the later export ends at sequence 6, the earlier at 8"});
  expectCounts(r, {6, 2, 0});
}

TEST(Continuity, ALaterExportUnderAnotherEmbeddedKeyChangesTheKey) {
  const KeyPair other = keyFromSeed(0x17);
  ContinuityResult r =
      compare(exportText(sampleEntries(5)), exportText(sampleEntries(8), kLaterHeadSigned, other));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  // No key is supplied, so the later export still verifies under its own embedded key. The change
  // is a finding of the comparison, and the entries are compared all the same, as the counts show.
  EXPECT_EQ(r.Errors,
            std::vector<std::string>{"log key changed: earlier " + hexEncode(logKey().pub) +
                                     ", later " + hexEncode(other.pub)});
  expectCounts(r, {5, 0, 3});
}

TEST(Continuity, ASuppliedKeyFailsALaterExportUnderAnotherKey) {
  const KeyPair other = keyFromSeed(0x17);
  TrustInputs trust;
  // A supplied key applies to both sides. Unlike the case before, the later export now fails its
  // own verification, and no comparison takes place.
  trust.PublicKey = logKey().pub;
  std::string later = exportText(sampleEntries(8), kLaterHeadSigned, other);
  ContinuityResult r = compare(exportText(sampleEntries(5)), later, trust);
  EXPECT_EQ(r.KeySource, veskverify::KeySource::Supplied);
  EXPECT_TRUE(r.Earlier.OK);
  EXPECT_FALSE(r.Continuous);
  auto alone = veskverify::VerifyExportBytes(later, trust);
  ASSERT_TRUE(alone.ok());
  ASSERT_FALSE(alone->Errors.empty());
  // The expected list is built from verifying the later export alone under the same trust inputs:
  // a heading first, then its errors with the side's prefix. The test thus follows the verifier's
  // wording instead of fixing it here.
  std::vector<std::string> want = {"later export does not verify"};
  for (const auto& e : alone->Errors) want.push_back("later: " + e);
  EXPECT_EQ(r.Errors, want);
  // Refused means the file could not be read as an export. This one was read and then failed, so
  // the flag stays false.
  EXPECT_FALSE(r.LaterRefused);
  expectNotCompared(r, veskverify::NotCompared::LaterFails);
}

TEST(Continuity, EntriesRemovedUnderATombstoneSignedAfterTheEarlierHeadHold) {
  // The removal at 18:00 lies between the two heads, signed at 12:00 and 20:00, so the earlier
  // export could rightly still hold 3 and 4.
  std::vector<EntryView> later =
      entriesOf({1, 2, 5, 6, 7}, tombstone(3, 4, "2024-05-01T18:00:00Z"), 7);
  // Entry 7 carries the tombstone, so it is moved to 18:30: after the removal it records and
  // before the later head is signed.
  later.back().OccurredAt = *parseRFC3339("2024-05-01T18:30:00Z");
  later.back().LinkedAt = later.back().OccurredAt;
  ContinuityResult r = compare(exportText(sampleEntries(6)), exportText(later, kLaterHeadSigned));
  expectBothVerify(r);
  // A gap covered by a tombstone changes the verdict of the later export but does not break
  // continuity.
  EXPECT_EQ(r.Later.Verdict, veskverify::Verdict::OkWithGaps);
  EXPECT_TRUE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{});
  // Common are 1, 2, 5 and 6, removed are 3 and 4, and 7 is appended.
  expectCounts(r, {4, 2, 1});
}

TEST(Continuity, ATombstoneRemovedBeforeTheEarlierHeadIsABackdatedRemoval) {
  std::vector<EntryView> later =
      entriesOf({1, 2, 5, 6, 7}, tombstone(3, 4, "2024-04-01T00:00:00Z"), 7);
  // The later export passes alone, because nothing in it contradicts a removal on 1 April. The
  // earlier head, signed on 1 May over entries 3 and 4, does.
  ContinuityResult r = compare(exportText(sampleEntries(6)), exportText(later, kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "backdated removal: tombstone at sequence 7 (removed "
                          "2024-04-01T00:00:00Z) names 3..4, which the earlier export signed at "
                          "2024-05-01T12:00:00Z still held"});
  // The counts equal those of the permitted removal above, so they cannot tell the two cases
  // apart; the finding does.
  expectCounts(r, {4, 2, 1});
}

TEST(Continuity, EntriesTheEarlierExportLackedReappearingAreInserted) {
  // Both exports carry this same tombstone on entry 6, so the tombstone itself is no difference
  // between them. What differs is that 3 and 4 are present again in the later export.
  const TombstoneView removed = tombstone(3, 4, "2024-04-01T00:00:00Z");
  ContinuityResult r =
      compare(exportText(entriesOf({1, 2, 5, 6}, removed, 6)),
              exportText(entriesOf({1, 2, 3, 4, 5, 6, 7}, removed, 6), kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{"inserted into history: sequences 3..4"});
  // The reinserted 3 and 4 are neither common nor appended, which leaves 7 as the one appended
  // entry.
  expectCounts(r, {4, 0, 1});
}

TEST(Continuity, ExportsGivenTheWrongWayRoundAreOutOfOrder) {
  ContinuityResult r =
      compare(exportText(sampleEntries(8), kLaterHeadSigned), exportText(sampleEntries(5)));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "the later export's head was signed before the earlier export's: "
                          "2024-05-01T12:00:00Z before 2024-05-01T20:00:00Z"});
  // The signing times are judged before the entries. Going from 8 entries to 5 would otherwise
  // read as a truncation, yet the order is the one finding and every count stays 0.
  expectNotCompared(r, veskverify::NotCompared::LaterHeadSignedFirst);
}

TEST(Continuity, ExportsOfDifferentTenantsAreNotCompared) {
  ContinuityResult r = compare(
      exportText(sampleEntries(5)),
      exportText(entriesOf({1, 2, 3, 4, 5, 6}, std::nullopt, 0, "tenant-other"), kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "tenant differs: earlier \"tenant-acme\", later \"tenant-other\""});
  // Sequences 1..5 occur in both exports, but equal numbers mean nothing across tenants, so none
  // is counted as common.
  expectNotCompared(r, veskverify::NotCompared::DifferentTenants);
}

TEST(Continuity, AnEarlierExportThatDoesNotVerifyIsNotJudged) {
  ExportFile bad = makeExport(sampleEntries(5));
  bad.Entries[1].IntentID = "intent-edited";  // after linking: its leaf no longer matches
  std::string earlier = writeExport(bad);
  ContinuityResult r = compare(earlier, exportText(sampleEntries(8), kLaterHeadSigned));
  EXPECT_FALSE(r.Continuous);
  EXPECT_FALSE(r.Earlier.OK);
  EXPECT_TRUE(r.Later.OK);
  // Verified alone to obtain the errors the comparison should repeat under its heading, each with
  // the earlier side's prefix.
  auto alone = veskverify::VerifyExportBytes(earlier, {});
  ASSERT_TRUE(alone.ok());
  ASSERT_FALSE(alone->Errors.empty());
  std::vector<std::string> want = {"earlier export does not verify"};
  for (const auto& e : alone->Errors) want.push_back("earlier: " + e);
  EXPECT_EQ(r.Errors, want);
  EXPECT_FALSE(r.EarlierRefused);
  expectNotCompared(r, veskverify::NotCompared::EarlierFails);
}

TEST(Continuity, AnExportThatIsNoExportFailsItsSide) {
  std::string notAnExport = "this is not an export\n";
  ContinuityResult r = compare(exportText(sampleEntries(5)), notAnExport);
  EXPECT_FALSE(r.Continuous);
  EXPECT_EQ(r.Later.Verdict, veskverify::Verdict::Fail);
  auto refused = veskverify::VerifyExportBytes(notAnExport, {});
  // Text that is no export yields an error instead of a result, so there is a single message to
  // carry over. The side inside the comparison still gets the verdict Fail.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(r.Errors, (std::vector<std::string>{"later export could not be read",
                                                "later: " + refused.error().Message}));
  EXPECT_FALSE(r.EarlierRefused);
  EXPECT_TRUE(r.LaterRefused);
  expectNotCompared(r, veskverify::NotCompared::LaterUnreadable);
}

TEST(Continuity, TheSameFileAsBothExportsHolds) {
  ScratchDir dir;
  std::string path = dir.write("export.jsonl", exportText(sampleEntries(5)));
  // The file function is called directly because compare() works on bytes, which leaves Path
  // empty.
  ContinuityResult r = *veskverify::VerifyContinuityFiles(path, path, {});
  expectBothVerify(r);
  // Both heads have the same signing time. Equal times are in order; an earlier time on the later
  // export is what counts as the wrong way round.
  EXPECT_TRUE(r.Continuous);
  EXPECT_EQ(r.Earlier.Path, path);
  EXPECT_EQ(r.Later.Path, path);
  expectCounts(r, {5, 0, 0});
}

TEST(Continuity, AMissingFileFailsItsSideWithTheOpenError) {
  ScratchDir dir;
  std::string path = dir.write("export.jsonl", exportText(sampleEntries(5)));
  std::string missing = dir.file("missing.jsonl").string();
  // The outer result is dereferenced because a file that cannot be opened is reported inside the
  // comparison, on its own side, while VerifyExportFile below returns an error for the same path.
  ContinuityResult r = *veskverify::VerifyContinuityFiles(missing, path, {});
  EXPECT_FALSE(r.Continuous);
  auto refused = veskverify::VerifyExportFile(missing, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(r.Errors, (std::vector<std::string>{"earlier export could not be read",
                                                "earlier: " + refused.error().Message}));
  EXPECT_EQ(r.Earlier.Path, missing);
  EXPECT_TRUE(r.EarlierRefused);
  EXPECT_FALSE(r.LaterRefused);
  expectNotCompared(r, veskverify::NotCompared::EarlierUnreadable);
}

TEST(Continuity, FindingsAreCappedAtTwentyFive) {
  // Every second sequence of 1..60 is missing from the earlier export under one tombstone, and
  // every one of them is back in the later export: 30 inserted ranges.
  std::vector<uint64_t> odd;
  std::vector<uint64_t> all;
  for (uint64_t s = 1; s <= 60; ++s) {
    all.push_back(s);
    if (s % 2 == 1) odd.push_back(s);
  }
  // Sequence 61 is in both lists because it carries the tombstone for 2..60. The missing sequences
  // are then the even ones from 2 to 60, thirty ranges of one entry each.
  odd.push_back(61);
  all.push_back(61);
  const TombstoneView removed = tombstone(2, 60, "2024-04-01T00:00:00Z");
  ContinuityResult r = compare(exportText(entriesOf(odd, removed, 61)),
                               exportText(entriesOf(all, removed, 61), kLaterHeadSigned));
  expectBothVerify(r);
  // Twenty-five findings and the closing note make 26. The ranges come in ascending order, so the
  // 25th at index 24 is sequence 50, and those from 52 to 60 are cut off.
  ASSERT_EQ(r.Errors.size(), 26u);
  EXPECT_EQ(r.Errors[0], "inserted into history: sequences 2..2");
  EXPECT_EQ(r.Errors[24], "inserted into history: sequences 50..50");
  EXPECT_EQ(r.Errors[25], "... further errors truncated");
}

TEST(Continuity, ARemovalUnderTheEarlierExportsOwnTombstoneHolds) {
  // The earlier export already carried the tombstone for 3..4 (removed before its head was
  // signed) and still held the entries; the later export no longer does.
  const TombstoneView removed = tombstone(3, 4, "2024-04-01T00:00:00Z");
  // The tombstone has the same early date as in the backdated case, where the removal is a
  // finding. Here the earlier export had already announced it, so removing 3 and 4 afterwards is
  // accepted.
  ContinuityResult r =
      compare(exportText(entriesOf({1, 2, 3, 4, 5, 6}, removed, 6)),
              exportText(entriesOf({1, 2, 5, 6, 7}, removed, 6), kLaterHeadSigned));
  expectBothVerify(r);
  EXPECT_EQ(r.Errors, std::vector<std::string>{});
  EXPECT_TRUE(r.Continuous);
  expectCounts(r, {4, 2, 1});
}

TEST(Continuity, AFailedExportReadIsEvidenceBeforeOneThatCouldNotBeRead) {
  ExportFile bad = makeExport(sampleEntries(5));
  bad.Entries[1].IntentID = "intent-edited";
  // Both sides are bad in different ways: the earlier is not an export at all, the later is one
  // that fails its checks.
  ContinuityResult r = compare("this is not an export\n", writeExport(bad));
  EXPECT_TRUE(r.EarlierRefused);
  EXPECT_FALSE(r.LaterRefused);
  EXPECT_FALSE(r.Later.OK);
  // One reason has to stand for both sides, and the failed verification wins over the unreadable
  // file although that file is the earlier one.
  expectNotCompared(r, veskverify::NotCompared::LaterFails);
  // Fatal, because the lines below index up to 2. The headings of both sides come first, then the
  // details beginning with the earlier side.
  ASSERT_GE(r.Errors.size(), 3u);
  EXPECT_EQ(r.Errors[0], "earlier export could not be read");
  EXPECT_EQ(r.Errors[1], "later export does not verify");
  EXPECT_EQ(r.Errors[2].rfind("earlier: ", 0), 0u) << r.Errors[2];
}

TEST(Continuity, EachReasonNotToCompareHasItsText) {
  using veskverify::NotCompared;
  // The values are written out by hand, so a reason added to the enum is not covered until it gets
  // a row here. None has an empty text.
  const std::pair<NotCompared, std::string_view> cases[] = {
      {NotCompared::None, ""},
      {NotCompared::EarlierUnreadable, "the earlier export could not be read"},
      {NotCompared::LaterUnreadable, "the later export could not be read"},
      {NotCompared::EarlierFails, "the earlier export does not verify"},
      {NotCompared::LaterFails, "the later export does not verify"},
      {NotCompared::DifferentTenants, "the exports are of different tenants"},
      {NotCompared::LaterHeadSignedFirst,
       "the later export's head was signed before the earlier export's"},
  };
  for (const auto& [why, text] : cases) EXPECT_EQ(veskverify::NotComparedText(why), text);
}

TEST(Continuity, JSONHasEveryKeyInOrder) {
  std::string earlier = exportText(sampleEntries(5));
  std::string later = exportText(sampleEntries(8), kLaterHeadSigned);
  // Built to supply the expected root hashes. The later text is signed again at another time, but
  // over the same eight entries, so its root is the one found here.
  ExportFile e = makeExport(sampleEntries(5));
  ExportFile l = makeExport(sampleEntries(8));
  ContinuityResult r = compare(earlier, later);
  const std::string key = hexEncode(logKey().pub);
  std::string warnings;
  // The warnings are joined without escaping, which works as long as none of them contains a
  // character that the JSON writer would escape.
  for (const auto& w : r.Warnings) warnings += (warnings.empty() ? "\"" : ",\"") + w + "\"";
  // The whole document is compared as text, so key order, the absence of spaces and the final
  // newline all count. Keys are in alphabetical order, and the kind key appears on the earlier
  // side alone.
  EXPECT_EQ(veskverify::ContinuityJSON(r),
            "{\"appended_entries\":3,\"common_entries\":5,\"compared\":true,"
            "\"continuous\":true,"
            "\"earlier\":{\"exported_at\":\"2024-05-02T08:00:00Z\",\"first_sequence\":1,"
            "\"head_root\":\"" +
                e.Header.Head.RootHash +
                "\",\"head_signed_at\":\"2024-05-01T12:00:00Z\",\"head_tree_size\":5,"
                "\"kind\":\"export\",\"last_sequence\":5,\"path\":\"\",\"public_key_hex\":\"" +
                key +
                "\",\"tenant_id\":\"tenant-acme\",\"verdict\":\"CONSISTENT\"},\"errors\":[],"
                "\"key_source\":\"earlier_export\","
                "\"later\":{\"exported_at\":\"2024-05-02T08:00:00Z\",\"first_sequence\":1,"
                "\"head_root\":\"" +
                l.Header.Head.RootHash +
                "\",\"head_signed_at\":\"2024-05-01T20:00:00Z\",\"head_tree_size\":8,"
                "\"last_sequence\":8,\"path\":\"\",\"public_key_hex\":\"" +
                key +
                "\",\"tenant_id\":\"tenant-acme\",\"verdict\":\"CONSISTENT\"},"
                "\"removed_entries\":0,"
                "\"schema\":\"vesk.continuity/1\",\"warnings\":[" +
                warnings + "]}\n");
}

TEST(Continuity, WarningsOfEachExportArePrefixed) {
  std::string earlier = exportText(sampleEntries(5));
  std::string later = exportText(sampleEntries(8), kLaterHeadSigned);
  auto e = veskverify::VerifyExportBytes(earlier, {});
  auto l = veskverify::VerifyExportBytes(later, {});
  ASSERT_TRUE(e.ok() && l.ok());
  std::vector<std::string> want;
  for (const auto& w : e->Warnings) want.push_back("earlier: " + w);
  for (const auto& w : l->Warnings) want.push_back("later: " + w);
  // Without at least one warning, two empty lists would match and the prefixes would go untested.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(compare(earlier, later).Warnings, want);
}

TEST(Continuity, BothFailedExportsAreNamedBeforeEitherExportsErrors) {
  // 29 sequences missing without a tombstone: more errors than the cap holds.
  std::vector<uint64_t> odd;
  // Sequences 1, 3, ... 59 are thirty entries, and the missing ones are the even numbers from 2 to
  // 58.
  for (uint64_t s = 1; s <= 59; s += 2) odd.push_back(s);
  ExportFile bad = makeExport(sampleEntries(8));
  bad.Entries[1].IntentID = "intent-edited";
  ContinuityResult r = compare(exportText(entriesOf(odd)), writeExport(bad));
  // Both headings, 23 further errors and the closing note make 26. The headings come first, so the
  // cap cannot push out the news that the later side failed too, however many errors the earlier
  // side has.
  ASSERT_EQ(r.Errors.size(), 26u);
  EXPECT_EQ(r.Errors[0], "earlier export does not verify");
  EXPECT_EQ(r.Errors[1], "later export does not verify");
  EXPECT_EQ(r.Errors[2].rfind("earlier: ", 0), 0u) << r.Errors[2];
  EXPECT_EQ(r.Errors[25], "... further errors truncated");
  // When both sides fail verification, the earlier one gives the reason.
  expectNotCompared(r, veskverify::NotCompared::EarlierFails);
}

TEST(Continuity, JSONEscapesAsTheVerifierDoes) {
  ContinuityResult r;
  // The text holds a backslash followed by u0001 as plain characters, not a control character. The
  // writer therefore has to double the backslash, or a reader would decode it to something else.
  r.Errors = {"tenant differs: earlier \"<a>\", later \"b\\u0001\""};
  r.Earlier.Path = "dir/<x>&\"y\".jsonl";
  std::string json = veskverify::ContinuityJSON(r);
  EXPECT_NE(json.find("\"path\":\"dir/\\u003cx\\u003e\\u0026\\\"y\\\".jsonl\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"errors\":[\"tenant differs: earlier \\\"\\u003ca\\u003e\\\", later "
                      "\\\"b\\\\u0001\\\"\"]"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace vesk::testing
