// The audit of one export against the auditor's state folder: the export's header names the
// tenant; under the tenant's lock its checkpoint is read, the export judged against it (or, for a
// tenant without one, verified) in one reading that also makes the export's checkpoint, and that
// checkpoint put in place of the old one when the judgement allows it.
#include "veskverify/audit.h"

#include <fcntl.h>

#include <cerrno>

#include "api/audit_parts.h"
#include "api/audit_witness.h"
#include "api/bridge.h"
#include "api/checkpoint_maker.h"
#include "api/continuity_parts.h"
#include "api/evidence.h"
#include "checkpoint/format.h"
#include "hash/digest.h"
#include "intake/export_header.h"
#include "state/folder.h"
#include "state/status.h"
#include "util/descriptor.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/normalize.h"

namespace veskverify {

namespace {

using vesk::api::CheckpointMaker;
using vesk::state::TenantFolder;
using vesk::state::TenantLock;

AuditedHead auditedHead(const Checkpoint& c) {
  return AuditedHead{c.Head.RootHash, c.Head.SignedAt, c.Head.TreeSize};
}

// The lower-case hex SHA-256 of a key given as its hex text; absent for any other text.
std::optional<std::string> keyDigest(std::string_view keyHex) {
  auto key = vesk::hexDecode(keyHex);
  if (!key || key->size() != 32) return std::nullopt;
  return vesk::hash::SHA256Hex(*key);
}

// One export's audit as it is being made.
class Audit {
 public:
  Audit(const std::string& path, const AuditTrust& trust, const AuditSettings& settings,
        const vesk::api::TenantAdmission* admit = nullptr)
      : path_(path), trust_(trust), settings_(settings), admit_(admit) {
    restart();
    verifyWith_ = trust.Trust;
    verifyWith_.PublicKey.clear();
  }

  AuditRecord run(const vesk::state::Folder& state);
  // The record of an export not judged, for the reason given.
  AuditRecord unjudged(std::string why) {
    notJudged(std::move(why));
    return std::move(rec_);
  }
  // Adds what the witness did, once the record's outcome is known.
  void witnessed(AuditRecord& rec) {
    if (witness_) rec.Witness = witness_->record(rec.Outcome);
  }

 private:
  // The export, open and with its header read ahead.
  struct Opened {
    vesk::Descriptor fd;
    std::optional<vesk::FdSource> file;
    std::optional<vesk::HeaderFirstSource> src;
    vesk::Expected<vesk::HeaderView> header = vesk::Error("not read");
  };
  bool open(Opened& e);
  vesk::Expected<TenantLock> lockTenant(const TenantFolder& folder, const std::string& tenant);

  void judgeUnlocked(const vesk::state::Folder& state, Opened& e, const std::string& tenant);
  void judgeLocked(const TenantFolder& folder, const TenantLock& lock, Opened& e,
                   const std::string& tenant);
  void judgeAgainst(const TenantFolder& folder, const TenantLock& lock, Checkpoint c, Opened& e,
                    const std::string& tenant);
  // Verifies the export, making its checkpoint; false when it did not verify (the record then
  // says why).
  bool verifyFirst(Opened& e, std::optional<Checkpoint>& made);
  void writeFirst(const TenantFolder& folder, const TenantLock& lock, const Checkpoint& made,
                  const std::string& tenant);
  // Writes the evidence of a broken history into the tenant's folder, reading the checkpoint and
  // the export again; the record names the file, or says why none was written.
  void writeEvidence(const TenantFolder& folder, const TenantLock& lock, Opened& e,
                     const vesk::api::BreakPoints& points);

  // The record as it stands before anything of the export is known.
  void restart();
  void exportFacts(CheckpointMaker& maker, const ExportResult& r);
  void pinnedKey(std::string_view keyHex, bool first, const std::string& tenant);
  void end(AuditOutcome o, std::vector<std::string> errors = {});
  void notJudged(std::string why) { end(AuditOutcome::NotJudged, {std::move(why)}); }
  void stateRefused(const std::string& why, const std::string& tenant);
  // Notes the outcome in the tenant's audit status, under its lock, and ends the judgement's
  // time there.
  void noteOutcome(const TenantFolder& folder, const TenantLock& lock, const std::string& tenant);
  // The same for a judgement that took no lock, when the tenant has a folder.
  void noteUnlocked(const vesk::state::Folder& state, const std::string& tenant);

  // The witness's part: its checkpoint read under the lock beside the audit's, judged against in
  // the same reading, and the countersignature once the audit reached first or holds.
  bool witnessStateFound(const TenantFolder& folder, const TenantLock& lock,
                         const std::string& tenant);
  void judgeFirstWitnessed(const TenantFolder& folder, const TenantLock& lock, Checkpoint w,
                           Opened& e, const std::string& tenant);
  ContinuityAdvance advanceWitnessed(Checkpoint c, const std::string& name, CheckpointMaker& maker,
                                     vesk::api::BreakPoints* points);

  const std::string& path_;
  const AuditTrust& trust_;
  const AuditSettings& settings_;
  const vesk::api::TenantAdmission* admit_;  // none: every tenant is judged
  TrustInputs verifyWith_;  // the trust inputs, with the tenant's key when one is supplied
  AuditRecord rec_;
  std::optional<vesk::api::WitnessJudgement> witness_;
};

bool Audit::open(Opened& e) {
  e.fd = vesk::Descriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!e.fd.valid()) {
    notJudged(vesk::strf("open export: open %s: %s", path_, vesk::osErrorText(errno)));
    return false;
  }
  e.file.emplace(e.fd.get(), path_);
  e.src.emplace(*e.file);
  e.header = e.src->header();
  return true;
}

// Takes the tenant's lock, waiting no longer than the settings allow, then removes what a judgement
// killed while writing left in the tenant's folder. The tenant's files are written only under
// this lock, so no temporary file there can be one that another judgement is writing now.
vesk::Expected<TenantLock> Audit::lockTenant(const TenantFolder& folder,
                                             const std::string& tenant) {
  auto lock = folder.lock(settings_.LockTimeout);
  if (!lock) {
    if (!lock.error().is(vesk::state::ErrLockTimedOut)) return lock.error();
    return vesk::Error(
        vesk::strf("tenant %s is being audited by another run", vesk::quote(tenant)));
  }
  VESK_RETURN_IF_ERROR(folder.removeStaleFiles(*lock));
  return lock;
}

void Audit::restart() {
  if (settings_.Witness) witness_.emplace(*settings_.Witness);
  rec_ = AuditRecord();
  rec_.Path = path_;
  rec_.Tool = VersionText("veskaudit");
  rec_.KeysSHA256 = trust_.KeysSHA256;
  rec_.TSARootsSHA256 = trust_.TSARootsSHA256;
  rec_.WitnessTrustSHA256 = trust_.WitnessTrustSHA256;
}

void Audit::end(AuditOutcome o, std::vector<std::string> errors) {
  rec_.Outcome = o;
  rec_.Errors = std::move(errors);
  if (o == AuditOutcome::NotJudged || o == AuditOutcome::StateRefused) rec_.Continuity.reset();
}

void Audit::stateRefused(const std::string& why, const std::string& tenant) {
  end(AuditOutcome::StateRefused,
      {vesk::strf("%s; it is left as it is: to start tenant %s afresh, move it aside (the next "
                  "audit then makes the tenant's first checkpoint and takes its key anew)",
                  why, vesk::quote(tenant))});
}

void Audit::exportFacts(CheckpointMaker& maker, const ExportResult& r) {
  // The digest names the whole file also when its verification stopped before the end.
  char rest[64 * 1024];
  while (maker.bytesRead() <= static_cast<uint64_t>(vesk::kMaxExportBytes)) {
    auto got = maker.source().read(rest, sizeof rest);
    if (!got || *got == 0) break;
  }
  rec_.SHA256 = maker.bytesDigest();
  rec_.Size = maker.bytesRead();
  rec_.Verdict = r.Verdict;
  rec_.Warnings = r.Warnings;
}

void Audit::pinnedKey(std::string_view keyHex, bool first, const std::string& tenant) {
  rec_.KeySource = AuditKeySource::Pinned;
  rec_.KeySHA256 = keyDigest(keyHex);
  rec_.Warnings.push_back(
      first ? vesk::strf("no key was supplied for tenant %s: this first checkpoint pins the key "
                         "the export embeds (%s), to which later exports are held",
                         vesk::quote(tenant), std::string(keyHex))
            : vesk::strf("no key was supplied for tenant %s: its exports are held to the key "
                         "its first checkpoint pinned (%s)",
                         vesk::quote(tenant), std::string(keyHex)));
}

AuditRecord Audit::run(const vesk::state::Folder& state) {
  Opened e;
  if (!open(e)) return std::move(rec_);
  if (!e.header) {
    // No tenant to judge it for: the verification says why as it would for veskverify.
    std::optional<Checkpoint> made;
    if (verifyFirst(e, made)) notJudged("the export's tenant could not be read");
    rec_.TenantID.reset();
    return std::move(rec_);
  }
  const std::string tenant = e.header->TenantID;
  rec_.TenantID = tenant;
  if (admit_ && *admit_) {
    if (auto why = (*admit_)(tenant)) {
      notJudged(std::move(*why));
      return std::move(rec_);
    }
  }
  if (trust_.TenantKeys) {
    auto key = trust_.TenantKeys->find(tenant);
    if (key == trust_.TenantKeys->end()) {
      notJudged(vesk::strf("no key for tenant %s in %s", vesk::quote(tenant),
                           trust_.KeysName.empty() ? "the tenant keys" : trust_.KeysName));
      noteUnlocked(state, tenant);
      return std::move(rec_);
    }
    verifyWith_.PublicKey = key->second;
    rec_.KeySource = AuditKeySource::Supplied;
    rec_.KeySHA256 = vesk::hash::SHA256Hex(key->second);
  }
  auto folder = state.tenant(tenant);
  if (!folder) {
    notJudged(folder.error().message());
    return std::move(rec_);
  }
  auto there = *folder ? (*folder)->hasCheckpoint() : vesk::Expected<bool>(false);
  if (there && !*there && *folder && witness_) {
    there = (*folder)->has(vesk::state::witnessCheckpointName(settings_.Witness->ID));
  }
  if (!there) {
    notJudged(there.error().message());
  } else if (!*there) {
    judgeUnlocked(state, e, tenant);
  } else if (auto lock = lockTenant(**folder, tenant); !lock) {
    notJudged(lock.error().message());
  } else {
    judgeLocked(**folder, *lock, e, tenant);
    noteOutcome(**folder, *lock, tenant);
  }
  return std::move(rec_);
}

bool Audit::verifyFirst(Opened& e, std::optional<Checkpoint>& made) {
  CheckpointMaker maker(*e.src);
  auto verified = vesk::api::verifyMaking(maker, path_, verifyWith_);
  if (!verified) {
    notJudged(verified.error().message());
    return false;
  }
  exportFacts(maker, verified->Result);
  if (!verified->Result.OK) {
    end(AuditOutcome::Failed, verified->Result.Errors);
    return false;
  }
  made = std::move(verified->Made);
  made->Tool = rec_.Tool;
  return true;
}

// A tenant without a checkpoint: the export is verified before anything in the state folder is
// touched, so that an export that fails leaves no trace of its tenant there. Only then is the
// tenant's folder made and its lock taken; a checkpoint another judgement wrote meanwhile is then
// judged against, reading the export again.
void Audit::judgeUnlocked(const vesk::state::Folder& state, Opened& e, const std::string& tenant) {
  std::optional<Checkpoint> made;
  if (!verifyFirst(e, made)) return;
  auto folder = state.makeTenant(tenant);
  if (!folder) return notJudged(folder.error().message());
  auto lock = lockTenant(*folder, tenant);
  if (!lock) return notJudged(lock.error().message());
  auto read = folder->readCheckpoint(*lock);
  if (read && !*read && !witnessStateFound(*folder, *lock, tenant)) {
    writeFirst(*folder, *lock, *made, tenant);
    return noteOutcome(*folder, *lock, tenant);
  }
  // Judged afresh from the start: nothing of the first reading stands.
  const AuditKeySource source = rec_.KeySource;
  const std::optional<std::string> key = rec_.KeySHA256;
  restart();
  rec_.TenantID = tenant;
  rec_.KeySource = source;
  rec_.KeySHA256 = key;
  Opened again;
  // Opening it again may fail, which the record then says.
  if (open(again)) {
    if (!again.header || again.header->TenantID != tenant) {
      notJudged("the export changed while it was audited");
    } else {
      judgeLocked(*folder, *lock, again, tenant);
    }
  }
  noteOutcome(*folder, *lock, tenant);
}

void Audit::noteOutcome(const TenantFolder& folder, const TenantLock& lock,
                        const std::string& tenant) {
  const vesk::Time now = vesk::nowUTC();
  rec_.CheckedAt = vesk::publicTime(now);
  auto kept = vesk::state::readStatus(folder);
  if (!kept) {
    rec_.Warnings.push_back(
        kept.error().message() +
        "; it is left as it is: move it aside to have the next audit write it afresh");
    return;
  }
  vesk::state::TenantStatus s = kept->value_or(vesk::state::TenantStatus{});
  s.TenantID = tenant;
  s.LastOutcome = AuditOutcomeText(rec_.Outcome);
  s.LastCheckedAt = now;
  if (rec_.OK()) s.LastHeldAt = now;
  if (rec_.CheckpointAfter) {
    s.TreeSize = rec_.CheckpointAfter->TreeSize;
    s.HeadSignedAt = vesk::fromPublic(rec_.CheckpointAfter->SignedAt);
  }
  if (auto err = vesk::state::writeStatus(folder, s, lock)) {
    rec_.Warnings.push_back("the tenant's audit status was not written: " + err->message());
  }
}

void Audit::noteUnlocked(const vesk::state::Folder& state, const std::string& tenant) {
  auto folder = state.tenant(tenant);
  if (!folder || !*folder) return;
  auto lock = lockTenant(**folder, tenant);
  if (lock) noteOutcome(**folder, *lock, tenant);
}

void Audit::writeFirst(const TenantFolder& folder, const TenantLock& lock, const Checkpoint& made,
                       const std::string& tenant) {
  if (!trust_.TenantKeys) pinnedKey(made.PublicKeyHex, true, tenant);
  if (auto err = folder.labelTenant(tenant)) return notJudged(err->message());
  if (auto err = folder.writeCheckpoint(made, false, lock)) {
    return notJudged(err->withContext("write checkpoint").message());
  }
  rec_.CheckpointAfter = auditedHead(made);
  end(AuditOutcome::First);
  if (witness_) witness_->countersign(folder, lock, made);
}

void Audit::judgeLocked(const TenantFolder& folder, const TenantLock& lock, Opened& e,
                        const std::string& tenant) {
  auto read = folder.readCheckpoint(lock);
  if (!read) {
    if (read.error().is(vesk::checkpoint::ErrRefused)) {
      return stateRefused(read.error().message(), tenant);
    }
    return notJudged(read.error().message());
  }
  if (witness_) witness_->readState(folder, lock, tenant);
  if (*read) return judgeAgainst(folder, lock, std::move(**read), e, tenant);
  if (auto w = witness_ ? witness_->takeToJudge(nullptr) : std::nullopt) {
    return judgeFirstWitnessed(folder, lock, std::move(*w), e, tenant);
  }
  // The checkpoint went away before the lock was taken: the export is the tenant's first.
  std::optional<Checkpoint> made;
  if (verifyFirst(e, made)) writeFirst(folder, lock, *made, tenant);
}

void Audit::judgeAgainst(const TenantFolder& folder, const TenantLock& lock, Checkpoint c,
                         Opened& e, const std::string& tenant) {
  const std::string name = folder.file(vesk::state::kCheckpointFile);
  if (c.TenantID != tenant) {
    return stateRefused(vesk::strf("checkpoint refused: %s: it is the checkpoint of tenant %s, "
                                   "not of %s",
                                   name, vesk::quote(c.TenantID), vesk::quote(tenant)),
                        tenant);
  }
  // A checkpoint was read only if its head's signature verifies under its own key: under the key
  // supplied it does exactly when the keys are the same.
  const std::string supplied = vesk::hexEncode(verifyWith_.PublicKey);
  if (!supplied.empty() && supplied != c.PublicKeyHex) {
    return stateRefused(
        vesk::strf("checkpoint refused: %s: its head is signed by the key %s, "
                   "and %s gives the tenant the key %s",
                   name, c.PublicKeyHex,
                   trust_.KeysName.empty() ? "the tenant keys" : trust_.KeysName, supplied),
        tenant);
  }
  const AuditedHead before = auditedHead(c);
  const std::string keyHex = c.PublicKeyHex;
  rec_.CheckpointBefore = before;
  rec_.CheckpointAfter = before;
  CheckpointMaker maker(*e.src);
  vesk::api::BreakPoints points;
  ContinuityAdvance advance = advanceWitnessed(std::move(c), name, maker, &points);
  ContinuityResult& r = advance.Result;
  if (r.LaterRefused) return notJudged(r.Later.Errors.empty() ? "" : r.Later.Errors.front());
  exportFacts(maker, r.Later);
  if (supplied.empty()) pinnedKey(keyHex, false, tenant);
  if (!r.Later.OK) return end(AuditOutcome::Failed, r.Later.Errors);
  rec_.Continuity = std::move(r);
  if (!advance.Later) {
    end(AuditOutcome::Broken, rec_.Continuity->Errors);
    return writeEvidence(folder, lock, e, points);
  }
  advance.Later->Tool = rec_.Tool;
  if (auto err = folder.writeCheckpoint(*advance.Later, true, lock)) {
    return notJudged(err->withContext("write checkpoint").message() +
                     "; the tenant's checkpoint is left as it was");
  }
  rec_.CheckpointAfter = auditedHead(*advance.Later);
  end(AuditOutcome::Holds);
  if (witness_) witness_->countersign(folder, lock, *advance.Later);
}

bool Audit::witnessStateFound(const TenantFolder& folder, const TenantLock& lock,
                              const std::string& tenant) {
  if (!witness_) return false;
  witness_->readState(folder, lock, tenant);
  return witness_->hasCheckpoint();
}

// A tenant without the audit's checkpoint whose witness has one (the audit's was moved aside):
// the export, verified as a first one, is judged against the witness's checkpoint in the same
// reading.
void Audit::judgeFirstWitnessed(const TenantFolder& folder, const TenantLock& lock, Checkpoint w,
                                Opened& e, const std::string& tenant) {
  std::vector<std::pair<Checkpoint, std::string>> earlier;
  earlier.emplace_back(std::move(w), witness_->file());
  CheckpointMaker maker(*e.src);
  auto judged = vesk::api::advanceFromCheckpoints(std::move(earlier), maker, path_, verifyWith_);
  ContinuityResult& r = judged.Results.front();
  if (r.LaterRefused) return notJudged(r.Later.Errors.empty() ? "" : r.Later.Errors.front());
  exportFacts(maker, r.Later);
  if (!r.Later.OK) return end(AuditOutcome::Failed, r.Later.Errors);
  witness_->judged(std::move(r));
  judged.Later->Tool = rec_.Tool;
  writeFirst(folder, lock, *judged.Later, tenant);
}

// The comparison with the audit's checkpoint and, when the witness's must be judged apart, with
// the witness's too, in one reading of the export.
ContinuityAdvance Audit::advanceWitnessed(Checkpoint c, const std::string& name,
                                          CheckpointMaker& maker, vesk::api::BreakPoints* points) {
  std::optional<Checkpoint> w = witness_ ? witness_->takeToJudge(&c) : std::nullopt;
  if (!w) {
    return vesk::api::advanceFromCheckpoint(std::move(c), name, maker, path_, verifyWith_, points);
  }
  std::vector<std::pair<Checkpoint, std::string>> both;
  both.emplace_back(std::move(c), name);
  both.emplace_back(std::move(*w), witness_->file());
  auto judged =
      vesk::api::advanceFromCheckpoints(std::move(both), maker, path_, verifyWith_, points);
  witness_->judged(std::move(judged.Results.back()));
  ContinuityAdvance out;
  out.Result = std::move(judged.Results.front());
  if (out.Result.Continuous) out.Later = std::move(judged.Later);
  return out;
}

void Audit::writeEvidence(const TenantFolder& folder, const TenantLock& lock, Opened& e,
                          const vesk::api::BreakPoints& points) {
  auto fail = [&](const std::string& why) {
    rec_.Errors.push_back("evidence not written: " + why);
  };
  if (!e.file->canReadAt()) return fail("the export cannot be read again");
  // The checkpoint judged against is still in place: it is replaced only under the lock held.
  auto earlier = folder.readCheckpoint(lock);
  if (!earlier || !*earlier) {
    return fail(earlier ? "the checkpoint went away" : earlier.error().message());
  }
  vesk::api::EvidenceFacts facts;
  facts.exportPath = path_;
  facts.exportSize = rec_.Size.value_or(0);
  facts.exportSHA256 = rec_.SHA256.value_or("");
  facts.findings = rec_.Errors;
  facts.tool = rec_.Tool;
  facts.writtenAt = vesk::nowUTC();
  facts.laterRoot = rec_.Continuity->Later.HeadRoot;
  auto json = vesk::api::evidenceJSON(**earlier, *e.file, points, facts);
  if (!json) return fail(json.error().message());
  auto written =
      folder.writeEvidence(vesk::api::evidenceName(facts.writtenAt, (*earlier)->Head.TreeSize,
                                                   rec_.Continuity->Later.HeadTreeSize),
                           *json, lock);
  if (!written) return fail(written.error().message());
  rec_.Evidence = *written;
}

}  // namespace

Expected<StateFolder> PrepareStateFolder(const std::string& dir) {
  bool made = false;
  auto opened = vesk::state::Folder::open(dir, true, &made);
  if (!opened) return vesk::api::publicError(ErrorKind::StateFolder, opened.error());
  return veskverify::StateFolder{opened->path(), made};
}

AuditRecord AuditExportFile(const std::string& stateDir, const std::string& exportPath,
                            const AuditTrust& trust, const AuditSettings& settings) {
  auto state = vesk::state::Folder::open(stateDir, false);
  if (state) return vesk::api::auditExportIn(*state, exportPath, trust, settings);
  Audit audit(exportPath, trust, settings);
  AuditRecord rec = audit.unjudged(state.error().message());
  audit.witnessed(rec);
  rec.CheckedAt = vesk::publicTime(vesk::nowUTC());
  return rec;
}

}  // namespace veskverify

namespace vesk::api {

veskverify::AuditRecord auditExportIn(const state::Folder& state, const std::string& exportPath,
                                      const veskverify::AuditTrust& trust,
                                      const veskverify::AuditSettings& settings,
                                      const TenantAdmission& admit) {
  veskverify::Audit audit(exportPath, trust, settings, &admit);
  veskverify::AuditRecord rec = audit.run(state);
  audit.witnessed(rec);
  // When the judgement ended: noted with the tenant's status where it has one.
  if (fromPublic(rec.CheckedAt).isZero()) rec.CheckedAt = publicTime(nowUTC());
  return rec;
}

}  // namespace vesk::api
