/*
 * Checks the Ed25519 countersignatures on one anchor's head and tallies them in the findings. A
 * signed witness is tested for key length, signature, coverage of the final head and trust, in
 * that order; failing either of the first two clears AnchorsOK. The seen identities belong to the
 * caller, so one set passed for several anchors keeps a witness from counting twice.
 */
#include "attestation/witness.h"

#include "hash/ed25519.h"
#include "model/head.h"

namespace vesk {

bool independentWitness(const WitnessView& w, const Bytes& ledgerKey,
                        const std::optional<std::map<std::string, Bytes>>& trusted) {
  if (!trusted) return false;
  auto it = trusted->find(w.WitnessID);
  if (it == trusted->end() || it->second.empty()) return false;
  return it->second == w.PublicKey && it->second != ledgerKey;
}

bool add(witnessIdentities& seen, const std::string& id, const Bytes& pub) {
  std::string hex = hexEncode(pub);
  // Both sets are tested before either changes, so a refused identity leaves no trace.
  if (seen.keys.count(hex) || seen.ids.count(id)) return false;
  seen.keys.insert(hex);
  seen.ids.insert(id);
  return true;
}

void checkAnchorWitnesses(const AnchorUnderCheck& an, const Bytes& key, const VerifyOptions& opts,
                          Findings& f, witnessIdentities& independentSeen, verifyEvidence& ev) {
  const size_t i = an.index;
  const AnchorView& a = an.anchor;
  std::string payload;
  bool havePayload = false;
  forEachWitness(a, [&](size_t j, const WitnessView& w) {
    if (w.Signature.empty()) return;
    if (w.PublicKey.size() != 32) {
      f.result.AnchorsOK = false;
      f.addError(strf("anchor %zu witness %zu (%s): no verifiable public key in the export", i, j,
                      w.WitnessID));
      return;
    }
    if (!havePayload) {
      payload = HeadPayload(a.Head);
      havePayload = true;
    }
    if (!ed25519Verify(w.PublicKey, payload, w.Signature)) {
      f.result.AnchorsOK = false;
      f.addError(
          strf("anchor %zu witness %zu (%s): countersignature does not verify", i, j, w.WitnessID));
      return;
    }
    ++f.result.WitnessesVerified;
    // A countersignature over an earlier head is never evidence for this export's final head.
    if (!an.coversFinal) {
      ++ev.earlierPrefixWitnesses;
      return;
    }
    // The trust test runs first, so a witness it rejects never enters the seen sets and cannot
    // block a later one sharing its key or identifier.
    if (independentWitness(w, key, opts.TrustedWitnessKeys) &&
        add(independentSeen, w.WitnessID, w.PublicKey)) {
      ++f.result.IndependentWitnesses;
    }
  });
}

}  // namespace vesk
