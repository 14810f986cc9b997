#pragma once
// Witness countersignatures over an anchor's head, and which of them count as independent.

#include <string>

#include "attestation/anchor.h"
#include "model/evidence.h"
#include "model/export.h"
#include "model/findings.h"
#include "model/options.h"
#include "util/text.h"

namespace vesk {

// True when the user's trust map holds this witness's identifier with a non-empty key equal to
// the key the export carries, and that key is not the log's own.
bool independentWitness(const WitnessView& w, const Bytes& ledgerKey,
                        const std::optional<std::map<std::string, Bytes>>& trusted);

// Records a witness identity; false when its key or its identifier was counted before.
bool add(witnessIdentities& seen, const std::string& id, const Bytes& pub);

// Checks every countersignature of the anchor and counts the independent ones; key is the log's
// own key, which never makes a witness independent.
void checkAnchorWitnesses(const AnchorUnderCheck& an, const Bytes& key, const VerifyOptions& opts,
                          Findings& f, witnessIdentities& independentSeen, verifyEvidence& ev);

}  // namespace vesk
