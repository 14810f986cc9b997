// The evidence policy.
#include "verifier/policy.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kNoAnchors =
    "the export contains no anchors, timestamps or witnesses; vesk.export supports them, so an "
    "anchorless file is incomplete unless it declares pre_anchor=true";
const std::string kPreAnchorWarning =
    "pre_anchor: the export declares it was written before the first anchor interval; the head "
    "is signed but never externally timestamped or witnessed";
const std::string kNotCovered =
    "export declares pre_anchor, which the head signature does not cover; pass "
    "--allow-pre-anchor to accept an unanchored export";
const std::string kRequested =
    "independent verification was requested and this export has zero independent witnesses and "
    "zero independent timestamps; an unkeyed head commitment is not an external witness";
const std::string kEmbedded =
    "no public key was supplied; the export was verified against the key embedded in it, which "
    "proves internal consistency only";
const std::string kNoop =
    "every external timestamp is a noop placeholder: no third party attested to these heads";
const std::string kZero =
    "zero independent witnesses: VESK alone holds the only signature over this history";

TEST(EvidencePolicy, AnchorlessExports) {
  struct Case {
    const char* name;
    bool headerPre, headPre, allow;
    int64_t anchors;
    std::vector<std::string> errors, warnings;
  } cases[] = {
      {"no declaration", false, false, false, 0, {kNoAnchors}, {}},
      {"head only", false, true, false, 0, {kNoAnchors}, {}},
      {"header and head", true, true, false, 0, {}, {kPreAnchorWarning}},
      {"header only", true, false, false, 0, {kNotCovered}, {}},
      {"header only, allowed", true, false, true, 0, {}, {kPreAnchorWarning}},
      {"anchored", false, false, false, 1, {}, {}},
      {"anchored with declaration", true, false, false, 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFile exp;
    exp.Header.PreAnchor = c.headerPre;
    exp.Header.Head.PreAnchor = c.headPre;
    Result res;
    res.AnchorCount = c.anchors;
    VerifyOptions opts;
    opts.AllowPreAnchor = c.allow;
    requireEvidence(exp, res, opts);
    EXPECT_EQ(res.Errors, c.errors);
    EXPECT_EQ(res.Warnings, c.warnings);
  }
}

TEST(EvidencePolicy, RequireIndependentPromotesLimits) {
  ExportFile exp;
  VerifyOptions opts;
  opts.RequireIndependent = true;
  Result res;
  res.AnchorCount = 1;
  res.Warnings = {kEmbedded, kNoop, kZero,
                  "no timestamp token verified against the supplied TSA roots"};
  requireEvidence(exp, res, opts);
  EXPECT_EQ(res.Errors, (std::vector<std::string>{kNoop, kZero, kRequested}));
  EXPECT_EQ(res.Warnings,
            (std::vector<std::string>{
                kEmbedded, "no timestamp token verified against the supplied TSA roots"}));

  Result withWitness;
  withWitness.AnchorCount = 1;
  withWitness.IndependentWitnesses = 1;
  withWitness.Warnings = {kNoop};
  requireEvidence(exp, withWitness, opts);
  EXPECT_TRUE(withWitness.Errors.empty());
  EXPECT_EQ(withWitness.Warnings, std::vector<std::string>{kNoop});
}

TEST(EvidencePolicy, PromotionRespectsTheCap) {
  Result res;
  for (int i = 0; i < 24; ++i) res.addError("e");
  res.Warnings = {kNoop, kZero, "kept"};
  promoteIndependenceLimits(res);
  ASSERT_EQ(res.Errors.size(), 26u);
  EXPECT_EQ(res.Errors[24], kNoop);
  EXPECT_EQ(res.Errors[25], "... further errors truncated");
  EXPECT_EQ(res.Warnings, std::vector<std::string>{"kept"});
}

TEST(EvidencePolicy, IndependenceLimitTexts) {
  for (const char* w :
       {"x independent y", "a noop placeholder", "zero independent", "is not a noop",
        "no TSA trust roots were supplied", "an external key holder"}) {
    EXPECT_TRUE(isIndependenceLimit(w)) << w;
  }
  for (const char* w : {"Independent", "no timestamp token verified against the supplied TSA roots",
                        "tsa trust roots", kEmbedded.c_str(), ""}) {
    EXPECT_FALSE(isIndependenceLimit(w)) << w;
  }
}

}  // namespace
}  // namespace vesk
