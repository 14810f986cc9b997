/*
 * Reports what a verification could not establish and fails an export whose missing evidence is
 * not excused. The warnings have to be appended first: requireEvidence then goes through the list
 * gathered in the findings and, when independence was demanded, turns matching warnings into
 * errors. The match is made on the text itself, so the wording of a warning decides whether it is
 * promoted.
 */
#include "verifier/policy.h"

#include <array>

namespace vesk {

namespace {

constexpr std::string_view kPreAnchorWarning =
    "pre_anchor: the export declares it was written before the first anchor interval; the head "
    "is signed but never externally timestamped or witnessed";

}  // namespace

// Two separate checks, and an export can fail both. With no anchors, a header that does not
// declare PreAnchor fails whatever the options say. If the header declares it but the head does
// not, AllowPreAnchor decides between a warning and an error.
void requireEvidence(const HeaderView& h, size_t anchors, Findings& f, const VerifyOptions& opts) {
  if (anchors == 0) {
    if (!h.PreAnchor) {
      f.addError(
          "the export contains no anchors, timestamps or witnesses; vesk.export supports them, so "
          "an anchorless file is incomplete unless it declares pre_anchor=true");
    } else if (h.Head.PreAnchor || opts.AllowPreAnchor) {
      f.warn(std::string(kPreAnchorWarning));
    } else {
      f.addError(
          "export declares pre_anchor, which the head signature does not cover; pass "
          "--allow-pre-anchor to accept an unanchored export");
    }
  }
  if (opts.RequireIndependent && !f.result.IndependentAttestation()) {
    promoteIndependenceLimits(f);
    f.addError(
        "independent verification was requested and this export has zero independent witnesses "
        "and zero independent timestamps; an unkeyed head commitment is not an external witness");
  }
}

void promoteIndependenceLimits(Findings& f) {
  std::vector<std::string> kept;
  for (auto& w : f.result.Warnings) {
    if (isIndependenceLimit(w)) {
      f.addError(w);
    } else {
      kept.push_back(std::move(w));
    }
  }
  // Kept strings were moved out of the old list, so it has to be replaced as a whole.
  f.result.Warnings = std::move(kept);
}

bool isIndependenceLimit(std::string_view w) {
  // The size must equal the number of markers: a spare element would be an empty string, which
  // find locates at position 0 in any text, so every warning would be promoted. The search is
  // case-sensitive.
  static constexpr std::array<std::string_view, 6> kMarkers = {
      "independent", "noop placeholder", "zero independent",
      "not a noop",  "TSA trust roots",  "external key holder",
  };
  for (auto m : kMarkers) {
    if (w.find(m) != std::string_view::npos) return true;
  }
  return false;
}

void appendHonestyWarnings(Findings& f, const VerifyOptions& opts, const verifyEvidence& ev) {
  if (f.result.KeySource == veskverify::KeySource::Embedded) {
    f.warn(
        "no public key was supplied; the export was verified against the key embedded in it, "
        "which proves internal consistency only");
  }
  // Silent when no timestamp was checked at all. Otherwise one of three reasons is given, and a
  // single timestamp that is not a noop is enough to rule out the last one.
  if (f.result.TimestampsChecked > 0 && f.result.TimestampsIndependent == 0) {
    if (!opts.TSARoots && ev.sawNonNoopTimestamp) {
      f.warn("no TSA trust roots were supplied; timestamps were not counted as independent");
    } else if (ev.sawNonNoopTimestamp) {
      f.warn("no timestamp token verified against the supplied TSA roots");
    } else {
      f.warn(
          "every external timestamp is a noop placeholder: no third party attested to these "
          "heads");
    }
  }
  if (ev.earlierPrefixWitnesses > 0) {
    f.warn(
        strf("%lld witness countersignature(s) cover an earlier prefix of the log rather than "
             "the final published head; they verify, but only a countersignature over the final "
             "head is independent evidence for this export",
             static_cast<long long>(ev.earlierPrefixWitnesses)));
  }
  if (f.result.IndependentWitnesses == 0) {
    if (f.result.WitnessesVerified > 0) {
      f.warn(
          strf("%lld witness countersignature(s) verify but none matches a trusted independent "
               "witness key supplied out of band",
               static_cast<long long>(f.result.WitnessesVerified)));
    } else {
      f.warn("zero independent witnesses: VESK alone holds the only signature over this history");
    }
  }
}

}  // namespace vesk
