#pragma once
// The witness's part of one export's audit: what the witness's own checkpoint of the tenant says
// of the export's head, and the countersignature of a head that extends it.

#include <optional>
#include <string>

#include "state/folder.h"
#include "veskverify/audit.h"

namespace vesk::api {

// Goes beside the Audit of one export, which calls it under the tenant's lock: readState before
// the export is read, takeToJudge and judged around the one reading, countersign once the audit
// reached first or holds, and record at the end.
class WitnessJudgement {
 public:
  explicit WitnessJudgement(const veskverify::AuditWitness& witness);

  // Reads the witness's checkpoint of the tenant as hostile input (none: the witness has
  // countersigned nothing of the tenant). One refused or unreadable ends the witness's part, the
  // record saying why; the audit goes on without it.
  void readState(const state::TenantFolder& folder, const state::TenantLock& held,
                 const std::string& tenant);
  // Whether readState found a checkpoint the export must be judged against.
  bool hasCheckpoint() const { return last_.has_value(); }
  // The witness checkpoint's path, for messages (once readState was called).
  const std::string& file() const { return file_; }

  // The witness's checkpoint, when the export must be judged against it beside the audit's own
  // (null: none): not when the two hold the same head, key and sequences (whose leaves the root
  // then fixes), where the audit's judgement stands for the witness's.
  std::optional<veskverify::Checkpoint> takeToJudge(const veskverify::Checkpoint* audits);
  // Continuity from the witness's checkpoint, judged in the same reading as the audit's.
  void judged(veskverify::ContinuityResult result) { continuity_ = std::move(result); }

  // The export's audit reached first or holds, and passed is the export's checkpoint, now the
  // audit's: countersigns its head when the witness may, first replacing the witness's
  // checkpoint, then writing the anchor line.
  void countersign(const state::TenantFolder& folder, const state::TenantLock& held,
                   const veskverify::Checkpoint& passed);

  // The witness's record once the audit ended: not held unless something else was decided.
  veskverify::AuditWitnessRecord record(veskverify::AuditOutcome outcome);

 private:
  void decide(veskverify::WitnessOutcome o, std::vector<std::string> errors = {});
  bool mayCountersign(const veskverify::Checkpoint& passed);
  std::string checkpointName() const;

  const veskverify::AuditWitness& witness_;
  std::string file_;                            // the witness checkpoint's path, for messages
  std::optional<veskverify::Checkpoint> held_;  // until takeToJudge hands it out
  std::optional<veskverify::SignedHead> last_;  // the head it last countersigned
  bool sameAsAudit_ = false;                    // the audit's judgement stands for the witness's
  std::optional<veskverify::ContinuityResult> continuity_;
  bool decided_ = false;
  veskverify::AuditWitnessRecord rec_;
};

}  // namespace vesk::api
