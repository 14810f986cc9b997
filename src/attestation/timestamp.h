#pragma once
// An anchor's RFC 3161 timestamp: whether its digest covers the anchor's head, and whether it is
// independent evidence against the TSA roots the user supplied.

#include <openssl/x509_vfy.h>

#include <vector>

#include "attestation/anchor.h"
#include "attestation/ts_cms.h"
#include "attestation/x509.h"
#include "der/reader.h"
#include "model/evidence.h"
#include "model/export.h"
#include "model/findings.h"
#include "model/options.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace vesk {

// Checks the timestamp of the anchor, recording in f and ev. False only when its digest does not
// cover the head.
bool checkAnchorTimestamp(const AnchorUnderCheck& an, const VerifyOptions& opts, Findings& f,
                          verifyEvidence& ev);

// None when the token verifies against the roots for the recorded digest and time: it decodes,
// imprints the recorded SHA-256 digest at the recorded second, carries a certificate whose CMS
// signature and signed attributes hold, and that certificate chains to one of the roots. The
// caller supplies a non-empty pool and a timestamp that is not a placeholder. Certificates are
// judged at now when it is set, else at the token's generation time.
Status verifyTimestampWithTrust(const TimestampView& ts, X509_STORE* roots, const Time& now);

// None when the token imprints, with SHA-256, exactly the recorded digest, and its generation
// time falls in the same whole second (in UTC) as the recorded time, neither being unset.
Status verifyTimestampImprint(const TimestampView& ts, const tsInfo& info);

// None when signer chains, through the token's other certificates as untrusted intermediates,
// to a certificate of roots (each one a trust anchor, self-signed or not), valid at now, else at
// genTime, else at the current clock; every certificate of the chain that restricts its
// extended key usage must allow time stamping or any purpose.
Status verifyTimestampChain(const TokenCertificate& signer, const std::vector<Bytes>& ders,
                            X509_STORE* roots, const Time& now,
                            const der::GeneralizedTime& genTime);

// A token's generation time as an instant in UTC; 0001-01-01T00:00:00Z is the unset instant.
Time genTimeInstant(const der::GeneralizedTime& genTime);

}  // namespace vesk
