#include "verifier/policy.h"

#include <array>

namespace vesk {

namespace {

constexpr std::string_view kPreAnchorWarning =
    "pre_anchor: the export declares it was written before the first anchor interval; the head "
    "is signed but never externally timestamped or witnessed";

}  // namespace

void requireEvidence(const ExportFile& exp, Result& res, const VerifyOptions& opts) {
  if (res.AnchorCount == 0) {
    if (!exp.Header.PreAnchor) {
      res.addError(
          "the export contains no anchors, timestamps or witnesses; vesk.export supports them, so "
          "an anchorless file is incomplete unless it declares pre_anchor=true");
    } else if (exp.Header.Head.PreAnchor || opts.AllowPreAnchor) {
      res.Warnings.emplace_back(kPreAnchorWarning);
    } else {
      res.addError(
          "export declares pre_anchor, which the head signature does not cover; pass "
          "--allow-pre-anchor to accept an unanchored export");
    }
  }
  if (opts.RequireIndependent && res.IndependentWitnesses == 0 && res.TimestampsIndependent == 0) {
    promoteIndependenceLimits(res);
    res.addError(
        "independent verification was requested and this export has zero independent witnesses "
        "and zero independent timestamps; an unkeyed head commitment is not an external witness");
  }
}

void promoteIndependenceLimits(Result& res) {
  std::vector<std::string> kept;
  for (auto& w : res.Warnings) {
    if (isIndependenceLimit(w)) {
      res.addError(w);
    } else {
      kept.push_back(std::move(w));
    }
  }
  res.Warnings = std::move(kept);
}

bool isIndependenceLimit(std::string_view w) {
  static constexpr std::array<std::string_view, 6> kMarkers = {
      "independent", "noop placeholder", "zero independent",
      "not a noop",  "TSA trust roots",  "external key holder",
  };
  for (auto m : kMarkers) {
    if (w.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace vesk
