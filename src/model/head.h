#pragma once
// The signed tree head: the exact bytes its signature covers, the accepted algorithm names, the
// verification of the log's Ed25519 signature and the log identity every head must carry.

#include <span>
#include <string>
#include <string_view>

#include "model/export.h"
#include "util/error.h"
#include "util/text.h"

namespace vesk {

// The canonical JSON of the head without its signature: the one byte string that the log signs,
// witnesses countersign and timestamps commit to.
std::string HeadPayload(const TreeHead& h);

// None for the empty name and "ed25519"; otherwise an error wrapping ErrSignature.
Status RefuseUnknownHeadAlgorithm(std::string_view alg);

// Verifies the head's signature under the raw 32-byte key after refusing every name in
// algorithms that is not accepted.
Status VerifyTreeHead(const TreeHead& h, const Bytes& pubKey,
                      std::span<const std::string> algorithms);

// None when the head names this log; otherwise an error wrapping ErrLegacyHead or
// ErrLogIDMismatch.
Status checkHeadLogID(const TreeHead& head, const std::string& wantLogID);

}  // namespace vesk
