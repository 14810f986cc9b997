/*
 * Runs the shredding check on entries built in memory and compares the protected count, the shred
 * events and the warnings it leaves behind. No chain or signature is involved: entry() fills in
 * the few fields that matter, exportOf() wraps the entries, and checkShredding() passes them to
 * the check, which adds to a Findings owned by the test. The expected warnings are spelled out in
 * full, so a change of wording in the verifier must be repeated here.
 */
#include "verifier/shredding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/whole_export.h"
#include "util/timepoint.h"

namespace vesk {
namespace {

// Expected once per export, however many actors are encrypted.
const std::string kEncryptedWarning =
    "this export carries journal-encrypted identifier fields (enc:v1:); the chain verifies over "
    "the ciphertext exactly as stored, and reading the plaintext requires the tenant's journal "
    "key, which the export does not contain";

// The em dash written out as its UTF-8 bytes.
std::string shredWarning(uint64_t seq, const std::string& tenant, const std::string& when) {
  // The caller passes the time as the warning shows it, in UTC and whole seconds, so the
  // conversion is tested and not repeated here.
  return "a sealed record at sequence " + std::to_string(seq) + " states that tenant " + tenant +
         " destroyed its journal encryption key at " + when +
         "; that tenant's journal-encrypted identifier fields are unreadable after shredding "
         "\xE2\x80\x94 this is a recorded erasure, not a chain failure";
}

Time at(const char* text) {
  auto t = parseRFC3339(text);
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value. A bad text is reported and the test goes on with a default time.
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : Time{};
}

EntryView entry(uint64_t seq, std::string actor, std::string capability,
                const char* occurred = "2024-05-01T10:00:00Z") {
  EntryView e;
  e.TenantID = "tenant-acme";
  e.Sequence = seq;
  e.ActorID = std::move(actor);
  e.Capability = std::move(capability);
  e.OccurredAt = at(occurred);
  return e;
}

ExportFile exportOf(std::vector<EntryView> entries) {
  ExportFile f;
  f.Header.TenantID = "tenant-acme";
  f.Entries = std::move(entries);
  return f;
}

// The shredding check over the export's entries, shown to it as the verifier shows them.
void checkShredding(const ExportFile& exp, Findings& f) {
  // A new check for each call, so anything it gathers along the way starts empty; results add up
  // only through the Findings passed in.
  ShreddingCheck check;
  runEntryCheck(check, exp, f);
}

TEST(CheckShredding, CountsEncryptedActorsAndListsShredEvents) {
  // Encrypts tenant, intent and grant but leaves the actor plain, to show that those fields don't
  // add to the count.
  EntryView encryptedElsewhere = entry(3, "actor-3", "crm.update");
  encryptedElsewhere.TenantID = "enc:v1:dGVuYW50";
  encryptedElsewhere.IntentID = "enc:v1:aW50ZW50";
  encryptedElsewhere.GrantID = "enc:v1:Z3JhbnQ=";

  struct Case {
    const char* name;
    std::vector<EntryView> entries;
    int64_t protectedEntries;
    std::vector<uint64_t> shredSequences;
    std::vector<std::string> warnings;
  };
  // Both matches are exact. The actor must start with enc:v1: including the last colon, so
  // "enc:v1" or a leading blank doesn't count, while the bare prefix does. The capability must
  // equal journal.key-shred as a whole, without blanks or other letter case. An entry that meets
  // both conditions is counted as protected and listed as a shred event.
  const std::vector<Case> cases = {
      {"nothing encrypted, nothing shredded",
       {entry(1, "actor-1", "files.read"), entry(2, "actor-2", "mail.send")},
       0,
       {},
       {}},
      {"the bare prefix counts",
       {entry(1, "enc:v1:", "files.read"), entry(2, "actor-2", "mail.send"),
        entry(3, "actor-3", "crm.update")},
       1,
       {},
       {kEncryptedWarning}},
      {"other letter case, version or a short prefix do not count",
       {entry(1, "ENC:v1:Zm9v", "files.read"), entry(2, "enc:V1:Zm9v", "files.read"),
        entry(3, "enc:v2:Zm9v", "files.read"), entry(4, "enc:v1", "files.read"),
        entry(5, " enc:v1:Zm9v", "files.read")},
       0,
       {},
       {}},
      {"only the actor is examined", {encryptedElsewhere}, 0, {}, {}},
      {"a capability with a trailing blank or another case is no shred",
       {entry(1, "actor-1", "journal.key-shred "), entry(2, "actor-2", "Journal.key-shred"),
        entry(3, "actor-3", " journal.key-shred")},
       0,
       {},
       {}},
      {"an encrypted shred entry counts twice",
       {entry(1, "actor-1", "files.read"),
        entry(2, "enc:v1:Zm9v", "journal.key-shred", "2024-05-01T10:00:02Z"),
        entry(3, "actor-3", "crm.update")},
       1,
       {2},
       {kEncryptedWarning, shredWarning(2, "tenant-acme", "2024-05-01T10:00:02Z")}},
      {"two shred events in export order after the encrypted-fields warning",
       {entry(1, "enc:v1:YQ==", "files.read"),
        entry(2, "actor-2", "journal.key-shred", "2024-05-01T12:00:00.9+02:00"),
        entry(3, "actor-3", "crm.update"),
        entry(4, "actor-4", "journal.key-shred", "2024-05-01T23:59:59.999-03:00"),
        entry(5, "enc:v1:Yg==", "payments.transfer")},
       2,
       {2, 4},
       {kEncryptedWarning, shredWarning(2, "tenant-acme", "2024-05-01T10:00:00Z"),
        shredWarning(4, "tenant-acme", "2024-05-02T02:59:59Z")}},
      {"a shred without encrypted entries",
       {entry(1, "actor-1", "files.read"),
        entry(2, "actor-2", "journal.key-shred", "2024-05-01T10:00:02Z")},
       0,
       {2},
       {shredWarning(2, "tenant-acme", "2024-05-01T10:00:02Z")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Findings found;
    checkShredding(exportOf(c.entries), found);
    EXPECT_EQ(found.result.ProtectedEntries, c.protectedEntries);
    std::vector<uint64_t> seqs;
    // Only the sequences are compared here; the other fields of an event have their own test
    // below.
    for (const auto& ev : found.result.ShredEvents) seqs.push_back(ev.Sequence);
    EXPECT_EQ(seqs, c.shredSequences);
    // Order matters: the encrypted-fields warning comes first, then the shred events in export
    // order. The time 23:59:59.999-03:00 becomes 02:59:59Z on the next day, since the fraction is
    // cut off and not rounded up.
    EXPECT_EQ(found.result.Warnings, c.warnings);
    // Encrypted fields and shred events are reported as warnings, never as errors or gaps, so
    // neither can fail an export in this check.
    EXPECT_TRUE(found.result.Errors.empty());
    EXPECT_FALSE(found.result.Gapped);
  }
}

TEST(CheckShredding, KeepsTheEventAsRecorded) {
  EntryView shred = entry(7, "actor-7", "journal.key-shred", "2024-05-01T12:00:00.9+02:00");
  // Quotes, a tab and angle brackets must reach both the event and the warning unchanged; escaping
  // belongs to the JSON writer.
  shred.TenantID = "tenant \"b\"\t<x>";
  Findings found;
  checkShredding(exportOf({shred}), found);
  ASSERT_EQ(found.result.ShredEvents.size(), 1u);
  // Refers into the result's list, which must not grow while the reference is in use.
  const veskverify::ShredEvent& ev = found.result.ShredEvents[0];
  EXPECT_EQ(ev.TenantID, "tenant \"b\"\t<x>");
  EXPECT_EQ(ev.Sequence, 7u);
  // The event keeps the offset and fraction; only the warning is rewritten in UTC.
  EXPECT_EQ(formatRFC3339(fromPublic(ev.OccurredAt)), "2024-05-01T12:00:00.9+02:00");
  EXPECT_EQ(found.result.Warnings,
            std::vector<std::string>{shredWarning(7, "tenant \"b\"\t<x>", "2024-05-01T10:00:00Z")});
}

TEST(CheckShredding, AddsToWhatWasAlreadyFound) {
  Findings found;
  // Stands for a warning left by an earlier check. It must survive and stay in front, so the check
  // may append to the list but not replace it.
  found.result.Warnings.push_back("earlier finding");
  checkShredding(exportOf({entry(1, "enc:v1:Zm9v", "files.read")}), found);
  EXPECT_EQ(found.result.Warnings,
            (std::vector<std::string>{"earlier finding", kEncryptedWarning}));
}

}  // namespace
}  // namespace vesk
