#include "attestation/timestamp.h"

#include "hash/digest.h"
#include "verifier/head.h"

namespace vesk {

bool checkAnchorTimestamp(size_t i, const AnchorView& a, Result& res, const VerifyOptions& opts,
                          verifyEvidence& ev, bool coversFinal) {
  if (!a.Timestamp) return true;
  const TimestampView& ts = *a.Timestamp;
  ++res.TimestampsChecked;
  std::string want = hash::SHA256Hex(HeadPayload(a.Head));
  if (ts.Digest != want) {
    res.AnchorsOK = false;
    res.addError(
        strf("anchor %zu: timestamp digest %s does not cover this head", i, ts.Digest.c_str()));
    return false;
  }
  if (ts.Noop) return true;
  ev.sawNonNoopTimestamp = true;
  if (!opts.TSARoots) {
    if (ts.Token.empty()) {
      res.Warnings.push_back(strf(
          "anchor %zu: timestamp is not a noop but carries no RFC 3161 token, so it was not "
          "counted as independent",
          i));
    }
    return true;
  }
  if (auto err = verifyTimestampWithTrust(ts, opts.TSARoots.get(), Time{})) {
    res.Warnings.push_back(
        strf("anchor %zu: timestamp is not independent: %s", i, err->message().c_str()));
  } else if (coversFinal) {
    ++res.TimestampsIndependent;
  } else {
    res.Warnings.push_back(strf(
        "anchor %zu: verified timestamp covers an earlier prefix, not the published head; not "
        "counted as independent",
        i));
  }
  return true;
}

Status verifyTimestampWithTrust(const TimestampView& ts, X509_STORE*, const Time&) {
  if (ts.Token.empty()) return Error("timestamp carries no RFC 3161 token");
  // Token verification is not available yet: such a timestamp never counts as independent.
  return Error("timestamp tokens are not verified in this build");
}

}  // namespace vesk
