#pragma once
// The verifier's sentinel errors. Other errors wrap them, so a caller can test which one an error
// carries; ErrUnsupportedSchema and ErrSchema share a text but stay distinct.

#include "util/error.h"

namespace vesk {

inline const Sentinel ErrUnsupportedSchema{"verifier: unsupported export schema"};
inline const Sentinel ErrEmptyLog{"verifier: no entries to verify"};
inline const Sentinel ErrNoPublicKey{"verifier: no public key supplied"};
inline const Sentinel ErrChain{"verifier: hash chain does not verify"};
inline const Sentinel ErrRoot{"verifier: merkle root does not match the signed tree head"};
inline const Sentinel ErrSignature{
    "verifier: signature does not verify under the supplied public key"};
inline const Sentinel ErrSchema{"verifier: unsupported export schema"};
inline const Sentinel ErrMalformed{"verifier: malformed export"};
inline const Sentinel ErrKeyMismatch{
    "verifier: supplied public key does not match the key in the export"};
inline const Sentinel ErrLegacyHead{"verifier: tree head predates log ids (empty log_id)"};
inline const Sentinel ErrLogIDMismatch{
    "verifier: tree head log_id does not match the export's tenant"};

}  // namespace vesk
