#pragma once
// Recurring audits of many logs: each export judged against what the auditor's state folder kept
// of the tenant's log since the last audit, and a record of what was checked.
//
// Unlike every other call of this library, AuditExportFile and PrepareStateFolder read and write
// files of their own: the state folder the caller names. It holds a folder per tenant, named by the
// lower-case hex SHA-256 of the tenant id's bytes (so that no tenant id can lead out of it), which
// holds the file "tenant" (the id, for people browsing the folder), the tenant's checkpoint
// ("checkpoint", as WriteCheckpointFile writes one), the lock file "lock", "status" (the last
// outcome and when the tenant's audits last held, noted at every judgement of a tenant that has a
// folder, which the metrics of a run read; a tenant whose first export fails gets none), and,
// once an export was found broken, the folder "evidence" with a file for each such finding. A
// checkpoint is replaced whole or not at all, and only under the tenant's lock (flock(2) on its
// lock file), so that one tenant is judged by one judgement at a time across threads and
// processes; a judgement of a tenant whose lock another holds waits for it, up to the settings'
// LockTimeout. Once it holds the lock, a judgement removes the temporary files a judgement killed
// while writing left in the tenant's folder. Keep the state folder where only the auditor writes:
// whoever replaces a checkpoint chooses what later exports are held to.
//
// Part of the public interface of the veskverify library; include <veskverify/audit.h>, which
// brings in <veskverify/veskverify.h>.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/audit_witness.h"
#include "veskverify/veskverify.h"

namespace veskverify {

// How the audit of one export came out.
enum class AuditOutcome {
  First,      // the tenant had no checkpoint; the export verifies; its checkpoint was written
  Holds,      // continuity from the checkpoint holds; the checkpoint was replaced by the export's
  Broken,     // continuity from the checkpoint is broken; the checkpoint was left as it was
  Failed,     // the export was read and does not verify; the checkpoint was left as it was
  NotJudged,  // the export could not be opened, read or admitted, its tenant has no key, or
              // the tenant's state could not be read or written; the checkpoint was left as it was
  StateRefused,  // the tenant's checkpoint is refused (damaged, of an unknown format, its root or
                 // signature wrong, or another tenant's); it was left as it was
};

// The outcomes in the order of AuditOutcome, which is also the index into AuditSummary::Counts.
inline constexpr std::array<AuditOutcome, 6> kAuditOutcomes = {
    AuditOutcome::First,  AuditOutcome::Holds,     AuditOutcome::Broken,
    AuditOutcome::Failed, AuditOutcome::NotJudged, AuditOutcome::StateRefused};

// "first", "holds", "broken", "failed", "not_judged" or "state_refused".
constexpr std::string_view AuditOutcomeText(AuditOutcome o) {
  switch (o) {
    case AuditOutcome::First:
      return "first";
    case AuditOutcome::Holds:
      return "holds";
    case AuditOutcome::Broken:
      return "broken";
    case AuditOutcome::Failed:
      return "failed";
    case AuditOutcome::NotJudged:
      return "not_judged";
    case AuditOutcome::StateRefused:
      break;
  }
  return "state_refused";
}

// The exit status veskaudit gives an outcome: 0 first or holds, 1 broken or failed (evidence
// against the log), 2 state_refused, 3 not_judged.
constexpr int AuditOutcomeStatus(AuditOutcome o) {
  switch (o) {
    case AuditOutcome::First:
    case AuditOutcome::Holds:
      return 0;
    case AuditOutcome::Broken:
    case AuditOutcome::Failed:
      return 1;
    case AuditOutcome::StateRefused:
      return 2;
    case AuditOutcome::NotJudged:
      break;
  }
  return 3;
}

// Where the key an export was judged under came from: supplied in the tenant keys, or pinned by
// the tenant's first checkpoint from the key its export embedded; None when no key was resolved.
enum class AuditKeySource { None, Supplied, Pinned };

// "", "supplied" or "pinned".
constexpr std::string_view AuditKeySourceText(AuditKeySource k) {
  return k == AuditKeySource::Supplied ? "supplied" : k == AuditKeySource::Pinned ? "pinned" : "";
}

// The trust input files of an audit, as veskaudit audit's --keys, --tsa-roots and --witness-trust
// take them; an empty path leaves that input out.
struct AuditTrustFiles {
  std::string Keys;  // JSON object from tenant id to key text; at most 16 MiB
  std::string TSARoots;
  std::string WitnessTrust;
};

// What the auditor vouches for: the trust inputs every export is verified with, each tenant's key,
// and the SHA-256 of each input as read, which every record names.
struct AuditTrust {
  // The TSA roots, witness keys and the two booleans. Its PublicKey is not used: a tenant's key
  // comes from TenantKeys, or else is pinned by the tenant's first checkpoint.
  TrustInputs Trust;
  // Tenant id (byte for byte) to its 32-byte Ed25519 key; absent: every tenant's key is pinned by
  // its first checkpoint from the key its export embeds. A tenant not in it is not judged.
  std::optional<std::map<std::string, std::vector<uint8_t>>> TenantKeys;
  // How messages name the tenant keys ("no key for tenant %q in <KeysName>"); empty: "the tenant
  // keys".
  std::string KeysName;
  // The lower-case hex SHA-256 of each input's bytes, when it was given.
  std::optional<std::string> KeysSHA256;
  std::optional<std::string> TSARootsSHA256;
  std::optional<std::string> WitnessTrustSHA256;
};

// Reads the trust files in the order keys, TSA roots, witness trust, and stops at the first
// failure (ErrorKind::TrustInput), with the messages of LoadTrustInputs; those of the keys read
// "read keys: ...", "keys must be a JSON object mapping tenant IDs to public keys: ...", "keys
// file names no tenant keys", "keys contain an empty or padded tenant ID" and "key for tenant %q:
// ...". The tenant keys are read with the witness trust file's rules and limit. KeysName is the
// keys file's path. The two booleans of Trust are false.
[[nodiscard]] Expected<AuditTrust> LoadAuditTrust(const AuditTrustFiles& files);

// A state folder ready for audits.
struct StateFolder {
  std::string Path;
  bool Made = false;  // it was missing, and was made (mode 0700)
};

// Makes the state folder (mode 0700) when it is missing, and checks that it is a folder this
// process can write in; fails (ErrorKind::StateFolder) with "state folder DIR is not a folder",
// "... is not writable" or "... could not be made: ...".
[[nodiscard]] Expected<StateFolder> PrepareStateFolder(const std::string& dir);

// How an audit goes about its work, beyond what it trusts.
struct AuditSettings {
  // The longest a judgement waits for its tenant's lock while another judgement holds it; the
  // export is then NotJudged ("tenant %q is being audited by another run"). Zero (or less): the
  // lock is tried once, without waiting.
  std::chrono::milliseconds LockTimeout{std::chrono::minutes(10)};
  // The witness the auditor acts as, when it does. An export whose outcome is first or holds is
  // then countersigned when the witness's own checkpoint of the tenant
  // ("witness-<hex SHA-256 of the id>.ckpt" in the tenant's folder, the last head it
  // countersigned) is missing or continuity from it holds, in the same reading, and the head's
  // index and signed_at are not below its head's. The witness's checkpoint is then replaced by
  // the export's (written whole and flushed), and only after that the anchor line written to
  // "cosigned/<tree_size>-<first 16 hex digits of the root>.jsonl" in the tenant's folder (mode
  // 0600; one already there is kept when it is this countersignature made earlier, else refused,
  // never replaced): a crash between the two loses at most that anchor line, which auditing the
  // export again writes, and never lets a later run countersign a head that conflicts with it.
  // A run without a witness advances only the audit's checkpoint.
  std::optional<AuditWitness> Witness;
};

// A checkpoint's head, as a record names it.
struct AuditedHead {
  std::string Root;
  Time SignedAt;
  uint64_t TreeSize = 0;
};

// What the witness did with an export's head.
enum class WitnessOutcome {
  Countersigned,  // countersigned: the witness's checkpoint replaced, then the anchor line written
  NotHeld,        // the export's audit outcome is not first or holds (the record says which)
  OlderHead,      // the head's index or signed_at is below that of the last head countersigned
  Inconsistent,   // continuity from the last head countersigned does not hold
  StateRefused,   // the witness's checkpoint, or an anchor line already there, is refused
  NotJudged,      // the witness's state could not be read or written
};

// The witness's outcomes in the order of WitnessOutcome.
inline constexpr std::array<WitnessOutcome, 6> kWitnessOutcomes = {
    WitnessOutcome::Countersigned, WitnessOutcome::NotHeld,      WitnessOutcome::OlderHead,
    WitnessOutcome::Inconsistent,  WitnessOutcome::StateRefused, WitnessOutcome::NotJudged};

// "countersigned", "not_held", "older_head", "inconsistent", "state_refused" or "not_judged".
constexpr std::string_view WitnessOutcomeText(WitnessOutcome o) {
  switch (o) {
    case WitnessOutcome::Countersigned:
      return "countersigned";
    case WitnessOutcome::NotHeld:
      return "not_held";
    case WitnessOutcome::OlderHead:
      return "older_head";
    case WitnessOutcome::Inconsistent:
      return "inconsistent";
    case WitnessOutcome::StateRefused:
      return "state_refused";
    case WitnessOutcome::NotJudged:
      break;
  }
  return "not_judged";
}

// The status a witness's outcome adds to its export's: 0 countersigned or not held (the audit's
// outcome speaks for itself); 1 an older or inconsistent head (the log showed the witness a head
// that does not extend one it countersigned: evidence, as a broken audit is); 2 its state
// refused; 3 its state not read or written.
constexpr int WitnessOutcomeStatus(WitnessOutcome o) {
  switch (o) {
    case WitnessOutcome::Countersigned:
    case WitnessOutcome::NotHeld:
      return 0;
    case WitnessOutcome::OlderHead:
    case WitnessOutcome::Inconsistent:
      return 1;
    case WitnessOutcome::StateRefused:
      return 2;
    case WitnessOutcome::NotJudged:
      break;
  }
  return 3;
}

// The graver of two statuses of veskaudit: 1 over 2 over 3 over 0.
constexpr int GraverAuditStatus(int a, int b) {
  auto rank = [](int s) { return s == 1 ? 3 : s == 2 ? 2 : s == 3 ? 1 : 0; };
  return rank(a) >= rank(b) ? a : b;
}

// The witness's part of an export's audit.
struct AuditWitnessRecord {
  std::string ID;  // the witness's id
  WitnessOutcome Outcome = WitnessOutcome::NotJudged;
  // The last head the witness had countersigned for the tenant, and the one after the judgement
  // (the same unless Countersigned); absent when it had none, or its checkpoint was not read.
  std::optional<AuditedHead> CheckpointBefore;
  std::optional<AuditedHead> CheckpointAfter;
  // Countersigned: the anchor line (without its line end), ready to be appended to the export,
  // and the file in the tenant's folder that holds it.
  std::optional<std::string> AnchorLine;
  std::optional<std::string> AnchorFile;
  // Why it was not countersigned: the reason, or the continuity findings; empty when it was.
  std::vector<std::string> Errors;
};

// The record of one export's audit ("vesk.audit/1").
struct AuditRecord {
  std::string Path;  // the export's path as the caller gave it
  AuditOutcome Outcome = AuditOutcome::NotJudged;
  // The tenant the export's header names; absent when it could not be read.
  std::optional<std::string> TenantID;
  // The checkpoint the export was judged against, and the one in place after the judgement (the
  // same when it was not replaced); absent when there was none, or it was not read.
  std::optional<AuditedHead> CheckpointBefore;
  std::optional<AuditedHead> CheckpointAfter;
  // The comparison with the checkpoint: set for Holds and Broken only.
  std::optional<ContinuityResult> Continuity;
  // Broken: the comparison's findings; Failed: the export's errors; NotJudged and StateRefused:
  // why. Empty for First and Holds.
  std::vector<std::string> Errors;
  // Broken: the path of the evidence file written into the tenant's folder (DIR/<name>/evidence/),
  // which shows the conflict to someone without the auditor's state; absent when none was written
  // (Errors then ends with "evidence not written: ..." saying why).
  std::optional<std::string> Evidence;
  // The export's own warnings, and, for a pinned key, a warning saying so.
  std::vector<std::string> Warnings;
  // The key the export was judged under: the lower-case hex SHA-256 of its 32 bytes, and where it
  // came from; absent and None when no key was resolved.
  std::optional<std::string> KeySHA256;
  AuditKeySource KeySource = AuditKeySource::None;
  // Of the bytes verified: their SHA-256 and number; absent when the export was not verified.
  std::optional<std::string> SHA256;
  std::optional<uint64_t> Size;
  // The export's verdict; None when it was not verified.
  veskverify::Verdict Verdict = veskverify::Verdict::None;
  Time CheckedAt;    // when the judgement ended, in UTC
  std::string Tool;  // the version line of the program that judged it
  // The SHA-256 of each trust input given, as in AuditTrust.
  std::optional<std::string> KeysSHA256;
  std::optional<std::string> TSARootsSHA256;
  std::optional<std::string> WitnessTrustSHA256;
  // What the witness did, when the audit was made with one.
  std::optional<AuditWitnessRecord> Witness;

  // The outcome's status, or the witness's when that is graver.
  int Status() const {
    return GraverAuditStatus(AuditOutcomeStatus(Outcome),
                             Witness ? WitnessOutcomeStatus(Witness->Outcome) : 0);
  }
  bool OK() const { return Status() == 0; }
};

// Audits the export file at exportPath against the state folder stateDir (PrepareStateFolder
// makes it): reads the export's header for its tenant; takes the tenant's key from the trust's
// TenantKeys (a tenant not there is NotJudged: "no key for tenant %q in KEYS"), or else the key its
// export embeds, which the tenant's first checkpoint pins; then, under the tenant's lock, reads
// the tenant's checkpoint and judges the export against it (as veskaudit continuity judges a later
// export against a checkpoint), or verifies it when there is none, making the export's checkpoint
// in the same reading, and writes that checkpoint for First and Holds only. A refused checkpoint is
// never replaced; the record's error names its file and how to start the tenant afresh (move it
// aside). An export of a tenant without a checkpoint is verified before anything in the state
// folder is touched, so that one that fails leaves no trace there. A state folder that cannot be
// opened makes the export NotJudged. Records and checkpoints name the Tool
// VersionText("veskaudit"). With settings.Witness the auditor also acts as that witness (see
// AuditSettings), and the record's Witness says what it did. Calls for different tenants may run
// at the same time, in threads or processes; calls for one tenant wait for each other, each no
// longer than settings.LockTimeout.
[[nodiscard]] AuditRecord AuditExportFile(const std::string& stateDir,
                                          const std::string& exportPath, const AuditTrust& trust,
                                          const AuditSettings& settings = {});

// The order in which a run judges the exports at paths: groups of indices into paths, one group
// per tenant in the order of the tenant's first export, each in the order of its exports' heads'
// signed_at, then tree size (then the order given), so that each export of a tenant is judged
// against the checkpoint the one before it left. Each export whose header cannot be read without
// taking it from its file (a pipe, a file that cannot be opened or is not an export) is a group
// of its own, judged where it stands.
[[nodiscard]] std::vector<std::vector<size_t>> PlanAudit(const std::vector<std::string>& paths);

// The record as one line of compact JSON ("vesk.audit/1", keys in ascending order) with a final
// LF: what veskaudit audit --json prints and --records appends.
[[nodiscard]] std::string AuditRecordJSON(const AuditRecord& record);

// The outcomes of a run.
struct AuditSummary {
  std::array<uint64_t, kAuditOutcomes.size()> Counts{};  // by outcome, in kAuditOutcomes' order
  // Exports a sharded run left to the other shards: no record, no effect on the status.
  uint64_t OtherShard = 0;
  uint64_t Exports = 0;  // every export named: the counts and OtherShard add up to it
  // By the witness's outcome, in kWitnessOutcomes' order, of the records made with a witness.
  std::array<uint64_t, kWitnessOutcomes.size()> WitnessCounts{};
  uint64_t Witnessed = 0;

  void add(const AuditRecord& record) {
    ++Counts[static_cast<size_t>(record.Outcome)];
    ++Exports;
    if (record.Witness) {
      ++WitnessCounts[static_cast<size_t>(record.Witness->Outcome)];
      ++Witnessed;
    }
  }
  void addOtherShard() {
    ++OtherShard;
    ++Exports;
  }
  uint64_t count(AuditOutcome o) const { return Counts[static_cast<size_t>(o)]; }
  uint64_t count(WitnessOutcome o) const { return WitnessCounts[static_cast<size_t>(o)]; }
  // The largest concern found: 1 when any export is broken or failed; else 2 when any is
  // state_refused; else 3 when any is not_judged; else 0; or the witness's outcomes' graver
  // status.
  int Status() const {
    int status = 0;
    if (count(AuditOutcome::Broken) + count(AuditOutcome::Failed) > 0) {
      status = 1;
    } else if (count(AuditOutcome::StateRefused) > 0) {
      status = 2;
    } else if (count(AuditOutcome::NotJudged) > 0) {
      status = 3;
    }
    for (WitnessOutcome o : kWitnessOutcomes) {
      if (count(o) > 0) status = GraverAuditStatus(status, WitnessOutcomeStatus(o));
    }
    return status;
  }
};

// The summary as one line of compact JSON ("vesk.audit-summary/1", keys in ascending order: the
// count of each outcome and "other_shard", the number of exports, the schema, the status, and
// the count of each witness outcome, or null for a run without a witness) with a final LF.
[[nodiscard]] std::string AuditSummaryJSON(const AuditSummary& summary);

}  // namespace veskverify
