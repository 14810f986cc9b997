#pragma once
// An anchor's RFC 3161 timestamp: whether its digest covers the anchor's head, and whether it is
// independent evidence against the TSA roots the user supplied.

#include "verifier/export.h"
#include "verifier/options.h"
#include "verifier/result.h"

namespace vesk {

// Checks the timestamp of anchor i. False only when its digest does not cover the head.
bool checkAnchorTimestamp(size_t i, const AnchorView& a, Result& res, const VerifyOptions& opts,
                          verifyEvidence& ev, bool coversFinal);

// None when the token verifies against the roots for the recorded digest and time.
Status verifyTimestampWithTrust(const TimestampView& ts, X509_STORE* roots, const Time& now);

}  // namespace vesk
