// The auditor as a witness: its key and identity, the trust file that counts it, and its part of
// each export's audit.
//
// A witness countersigns a head only when it extends the last head the witness countersigned for
// the tenant, and keeps that head in a checkpoint of its own, apart from the audit's (which a run
// without the witness advances alone, and which can be moved aside to start a tenant afresh).
// Its checkpoint is replaced, durably, before the anchor line is written: a crash between the
// two loses at most that line (auditing the export again writes it), whereas the other order
// could hand out a countersignature the witness's state does not remember, and a later run
// could then countersign a head that conflicts with it.
#include "api/audit_witness.h"

#include "api/bridge.h"
#include "attestation/cosign.h"
#include "checkpoint/format.h"
#include "hash/ed25519.h"
#include "intake/witness_key.h"
#include "json/writer.h"
#include "model/head.h"
#include "util/text.h"
#include "util/timepoint.h"

namespace veskverify {

struct WitnessKey::Held {
  vesk::PrivateKey key;
};

WitnessKey::WitnessKey() = default;

Expected<std::vector<uint8_t>> WitnessKey::Sign(std::string_view message) const {
  if (!held_) return Error{ErrorKind::Internal, "the witness key holds no key"};
  vesk::Bytes sig = vesk::ed25519Sign(held_->key, message);
  if (sig.empty()) return Error{ErrorKind::Internal, "the witness key could not sign"};
  return sig;
}

Expected<WitnessKey> LoadWitnessKey(const std::string& path) {
  auto key = vesk::readWitnessKey(path);
  if (!key) return vesk::api::publicError(ErrorKind::TrustInput, key.error());
  WitnessKey out;
  out.public_ = vesk::ed25519PublicKey(*key);
  if (out.public_.size() != 32) {
    return Error{ErrorKind::Internal, "the witness key's public key could not be derived"};
  }
  out.held_ = std::make_shared<const WitnessKey::Held>(WitnessKey::Held{std::move(*key)});
  return out;
}

std::optional<Error> CheckWitnessID(std::string_view id) {
  const std::string_view trimmed = vesk::trimSpace(id);
  if (trimmed.empty() || trimmed.size() != id.size()) {
    return Error{ErrorKind::Usage, "witness ID is empty or padded with white space"};
  }
  if (!vesk::isValidUTF8(id)) return Error{ErrorKind::Usage, "witness ID is not valid UTF-8"};
  return std::nullopt;
}

namespace {

// Valid UTF-8 without a control character (C0, DEL or C1).
bool printableText(std::string_view s) {
  if (!vesk::isValidUTF8(s)) return false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const std::optional<char32_t> cp = vesk::decodeUTF8(s, i, len);
    if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Expected<AuditWitness> LoadAuditWitness(const std::string& keyPath, std::string id,
                                        std::string keyHolder) {
  if (auto err = CheckWitnessID(id)) return *err;
  if (!printableText(keyHolder)) {
    return Error{ErrorKind::Usage, "key holder is not valid UTF-8 or holds a control character"};
  }
  auto key = LoadWitnessKey(keyPath);
  if (!key) return key.error();
  return AuditWitness{std::move(*key), std::move(id), std::move(keyHolder)};
}

std::string WitnessTrustJSON(const AuditWitness& witness) {
  vesk::json::Writer w(0);
  w.beginObject();
  w.key(witness.ID).string(vesk::hexEncode(witness.Key.PublicKey()));
  w.endObject();
  return w.take() + "\n";
}

}  // namespace veskverify

namespace vesk::api {

namespace {

using veskverify::AuditedHead;
using veskverify::Checkpoint;
using veskverify::WitnessOutcome;

// The most an anchor line already in the cosigned folder may hold: one of ours takes about 700
// bytes, with a long witness id and key holder a few KiB.
constexpr size_t kMaxCosignedBytes = size_t{1} << 20;

AuditedHead headOf(const Checkpoint& c) {
  return AuditedHead{c.Head.RootHash, c.Head.SignedAt, c.Head.TreeSize};
}

// Whether two checkpoints, each read back whole (its leaves hashing to its head's root), hold the
// same history: the same tenant, key, head and sequences, and therefore the same leaves.
bool sameHistory(const Checkpoint& a, const Checkpoint& b) {
  const TreeHead ha = checkpoint::treeHead(a.Head), hb = checkpoint::treeHead(b.Head);
  if (a.TenantID != b.TenantID || a.PublicKeyHex != b.PublicKeyHex ||
      ha.Signature != hb.Signature || HeadPayload(ha) != HeadPayload(hb) ||
      a.Leaves.size() != b.Leaves.size() || a.Sequences.size() != b.Sequences.size()) {
    return false;
  }
  for (size_t k = 0; k < a.Sequences.size(); ++k) {
    if (a.Sequences[k].First != b.Sequences[k].First ||
        a.Sequences[k].Count != b.Sequences[k].Count) {
      return false;
    }
  }
  return true;
}

// The anchor file's name: the tree size, "-", the first 16 hex digits of the root, ".jsonl";
// nothing but digits, so that no head can name a path elsewhere. Empty for a root that is not a
// digest text.
std::string anchorFileName(const TreeHead& head) {
  if (head.RootHash.size() != 64 ||
      head.RootHash.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return "";
  }
  return strf("%llu-%s.jsonl", static_cast<unsigned long long>(head.TreeSize),
              head.RootHash.substr(0, 16));
}

std::string describeHead(const veskverify::SignedHead& h) {
  return strf("index %llu, tree size %llu, signed at %s", static_cast<unsigned long long>(h.Index),
              static_cast<unsigned long long>(h.TreeSize), formatRFC3339(fromPublic(h.SignedAt)));
}

}  // namespace

WitnessJudgement::WitnessJudgement(const veskverify::AuditWitness& witness) : witness_(witness) {
  rec_.ID = witness.ID;
}

std::string WitnessJudgement::checkpointName() const {
  return state::witnessCheckpointName(witness_.ID);
}

void WitnessJudgement::decide(WitnessOutcome o, std::vector<std::string> errors) {
  decided_ = true;
  rec_.Outcome = o;
  rec_.Errors = std::move(errors);
}

void WitnessJudgement::readState(const state::TenantFolder& folder, const state::TenantLock& held,
                                 const std::string& tenant) {
  file_ = folder.file(checkpointName());
  const std::string restart = strf(
      "it is left as it is: to start witness %s afresh for tenant %s, move it aside (the "
      "witness then countersigns the next head the audit accepts, whatever it countersigned "
      "before)",
      quote(witness_.ID), quote(tenant));
  auto read = folder.readCheckpointFile(checkpointName(), held);
  if (!read) {
    if (read.error().is(checkpoint::ErrRefused)) {
      return decide(WitnessOutcome::StateRefused,
                    {"witness " + read.error().message() + "; " + restart});
    }
    return decide(WitnessOutcome::NotJudged, {"witness " + read.error().message()});
  }
  if (!*read) return;
  if ((*read)->TenantID != tenant) {
    return decide(WitnessOutcome::StateRefused,
                  {strf("witness checkpoint refused: %s: it is the checkpoint of tenant %s, not "
                        "of %s; %s",
                        file_, quote((*read)->TenantID), quote(tenant), restart)});
  }
  rec_.CheckpointBefore = headOf(**read);
  rec_.CheckpointAfter = rec_.CheckpointBefore;
  last_ = (*read)->Head;
  held_ = std::move(*read);
}

std::optional<Checkpoint> WitnessJudgement::takeToJudge(const Checkpoint* audits) {
  std::optional<Checkpoint> out = std::move(held_);
  held_.reset();
  if (out && audits && sameHistory(*audits, *out)) {
    // Its head (kept apart) is all the rest needs; the audit's leaves serve the comparison.
    sameAsAudit_ = true;
    return std::nullopt;
  }
  return out;
}

bool WitnessJudgement::mayCountersign(const Checkpoint& passed) {
  if (decided_) return false;
  if (!last_) return true;
  const veskverify::SignedHead& last = *last_;
  const veskverify::SignedHead& now = passed.Head;
  if (now.Index < last.Index || fromPublic(now.SignedAt).before(fromPublic(last.SignedAt))) {
    decide(WitnessOutcome::OlderHead,
           {strf("the head (%s) is older than the last head witness %s countersigned for the "
                 "tenant (%s)",
                 describeHead(now), quote(witness_.ID), describeHead(last))});
    return false;
  }
  if (sameAsAudit_) return true;
  if (continuity_ && continuity_->Continuous) return true;
  std::vector<std::string> errors = {
      strf("the head (%s) does not extend the last head witness %s countersigned for the tenant "
           "(%s): continuity from %s does not hold",
           describeHead(now), quote(witness_.ID), describeHead(last), file_)};
  if (continuity_) {
    errors.insert(errors.end(), continuity_->Errors.begin(), continuity_->Errors.end());
  }
  decide(WitnessOutcome::Inconsistent, std::move(errors));
  return false;
}

void WitnessJudgement::countersign(const state::TenantFolder& folder, const state::TenantLock& held,
                                   const Checkpoint& passed) {
  if (!mayCountersign(passed)) return;
  const TreeHead head = checkpoint::treeHead(passed.Head);
  const std::string name = anchorFileName(head);
  if (name.empty()) {
    return decide(WitnessOutcome::NotJudged, {"the head's root is not a digest text"});
  }
  const std::string anchorPath = folder.file(state::kCosignedFolder) + "/" + name;  // for messages
  auto sig = witness_.Key.Sign(HeadPayload(head));
  if (!sig) return decide(WitnessOutcome::NotJudged, {sig.error().Message});
  const WitnessView w{witness_.ID, witness_.Key.PublicKey(), *sig, nowUTC(), witness_.KeyHolder};
  CosignedLine line = cosignedAnchorLine(head, w);

  // An anchor line already there for this head stays: kept when it is this witness's
  // countersignature of it (made by an earlier audit of the export), else refused.
  auto there = folder.readCosigned(name, kMaxCosignedBytes, held);
  if (!there) {
    return decide(
        WitnessOutcome::StateRefused,
        {there.error().message() + "; it is left as it is, and nothing was countersigned"});
  }
  const bool kept = there->has_value() && sameCountersignature(**there, line);
  if (there->has_value() && !kept) {
    return decide(WitnessOutcome::StateRefused,
                  {strf("%s holds another anchor line for this head; it is left as it is, and "
                        "nothing was countersigned",
                        anchorPath)});
  }
  if (auto err = folder.writeCheckpointFile(checkpointName(), passed, true, held)) {
    return decide(
        WitnessOutcome::NotJudged,
        {err->withContext("write witness checkpoint").message() + "; nothing was countersigned"});
  }
  rec_.CheckpointAfter = headOf(passed);
  if (kept) {
    line.text = (*there)->substr(0, (*there)->size() - 1);
  } else if (auto err = folder.writeCosigned(name, line.text + "\n", held)) {
    return decide(
        WitnessOutcome::NotJudged,
        {err->withContext("write anchor line").message() +
         "; the witness's checkpoint already holds this head: audit the export again to write "
         "its anchor line"});
  }
  rec_.AnchorLine = std::move(line.text);
  rec_.AnchorFile = anchorPath;
  decide(WitnessOutcome::Countersigned);
}

veskverify::AuditWitnessRecord WitnessJudgement::record(veskverify::AuditOutcome outcome) {
  if (!decided_) {
    decide(WitnessOutcome::NotHeld,
           {strf("the export's audit outcome is %s: only a head the audit accepts (first or "
                 "holds) is countersigned",
                 veskverify::AuditOutcomeText(outcome))});
  }
  return std::move(rec_);
}

}  // namespace vesk::api
