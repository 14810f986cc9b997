#pragma once
// Witness countersignatures over an anchor's head, and which of them count as independent.

#include <string>

#include "util/text.h"
#include "verifier/export.h"
#include "verifier/options.h"
#include "verifier/result.h"

namespace vesk {

// True when the user's trust map holds this witness's identifier with a non-empty key equal to
// the key the export carries, and that key is not the log's own.
bool independentWitness(const WitnessView& w, const Bytes& ledgerKey,
                        const std::optional<std::map<std::string, Bytes>>& trusted);

// Records a witness identity; false when its key or its identifier was counted before.
bool add(witnessIdentities& seen, const std::string& id, const Bytes& pub);

// Checks every countersignature of anchor i and counts the independent ones.
void checkAnchorWitnesses(size_t i, const AnchorView& a, Result& res, const Bytes& key,
                          const VerifyOptions& opts, bool coversFinal,
                          witnessIdentities& independentSeen, verifyEvidence& ev);

}  // namespace vesk
