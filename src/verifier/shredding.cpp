/*
 * Gathers shredding facts while entries stream past and reports them once the chain's outcome is
 * known. Events are copied into the check as they are seen, and finish adds them to the findings
 * and words the warnings.
 */
#include "verifier/shredding.h"

#include <cinttypes>
#include <string>

#include "util/text.h"
#include "util/timepoint.h"

namespace vesk {

void ShreddingCheck::noteShred(const EntryRef& e) {
  events_.push_back(
      veskverify::ShredEvent{std::string(e.TenantID), e.Sequence, publicTime(e.OccurredAt)});
}

void ShreddingCheck::finish(const EntriesRead& read, Findings& f) const {
  // Over a broken chain both the count and the events are dropped, not just the warnings.
  if (!read.chainHolds) return;
  f.result.ProtectedEntries += protected_;
  // Must come before the loop below, which reads the result's list and not events_. Each finish
  // appends, so a second call would repeat events and warnings.
  f.result.ShredEvents.insert(f.result.ShredEvents.end(), events_.begin(), events_.end());
  if (f.result.ProtectedEntries > 0) {
    f.warn(
        "this export carries journal-encrypted identifier fields (enc:v1:); the chain verifies "
        "over the ciphertext exactly as stored, and reading the plaintext requires the tenant's "
        "journal key, which the export does not contain");
  }
  for (const veskverify::ShredEvent& ev : f.result.ShredEvents) {
    // The tenant identifier is written as stored; the instant in UTC to the whole second.
    std::string w =
        strf("a sealed record at sequence %" PRIu64 " states that tenant ", ev.Sequence);
    w += ev.TenantID;
    w += " destroyed its journal encryption key at ";
    w += formatRFC3339UTC(fromPublic(ev.OccurredAt), false);
    w += "; that tenant's journal-encrypted identifier fields are unreadable after shredding "
         "\u2014 this is a recorded erasure, not a chain failure";
    f.warn(std::move(w));
  }
}

}  // namespace vesk
