// The evidence policy.
#include "verifier/policy.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace vesk {
namespace {

// Expected as an error when there are no anchors and the header makes no declaration, even if the
// signed head does.
const std::string kNoAnchors =
    "the export contains no anchors, timestamps or witnesses; vesk.export supports them, so an "
    "anchorless file is incomplete unless it declares pre_anchor=true";
// Expected as a warning in place of an error once a declaration is accepted, because header and
// head both carry it or because AllowPreAnchor is set.
const std::string kPreAnchorWarning =
    "pre_anchor: the export declares it was written before the first anchor interval; the head "
    "is signed but never externally timestamped or witnessed";
const std::string kNotCovered =
    "export declares pre_anchor, which the head signature does not cover; pass "
    "--allow-pre-anchor to accept an unanchored export";
// Added after the promoted warnings, so it comes last in the expected errors.
const std::string kRequested =
    "independent verification was requested and this export has zero independent witnesses and "
    "zero independent timestamps; an unkeyed head commitment is not an external witness";
// Speaks of the key and not of outside evidence, so it stays a warning even when independence is
// required.
const std::string kEmbedded =
    "no public key was supplied; the export was verified against the key embedded in it, which "
    "proves internal consistency only";
const std::string kNoop =
    "every external timestamp is a noop placeholder: no third party attested to these heads";
const std::string kZero =
    "zero independent witnesses: VESK alone holds the only signature over this history";

// The header's declaration decides first: without it, one in the head changes nothing. A header
// declaration alone is refused unless the option allows it, and with one anchor or more the
// declaration produces no finding at all.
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
    // requireEvidence is given only the number of anchors, so default-constructed ones will do.
    exp.Anchors.resize(static_cast<size_t>(c.anchors));
    Findings found;
    VerifyOptions opts;
    opts.AllowPreAnchor = c.allow;
    requireEvidence(exp.Header, exp.Anchors.size(), found, opts);
    EXPECT_EQ(found.result.Errors, c.errors);
    EXPECT_EQ(found.result.Warnings, c.warnings);
  }
}

// With no independent witness and no independent timestamp, warnings that state a limit on
// independence become errors. One of either kind is enough to leave every warning where it was.
TEST(EvidencePolicy, RequireIndependentPromotesLimits) {
  ExportFile exp;
  // One anchor keeps the anchorless findings out of the expected lists.
  exp.Anchors.resize(1);
  VerifyOptions opts;
  opts.RequireIndependent = true;
  Findings found;
  // Two warnings to promote stand between two to keep, so the checks below also show that both
  // groups hold their order.
  found.result.Warnings = {kEmbedded, kNoop, kZero,
                           "no timestamp token verified against the supplied TSA roots"};
  requireEvidence(exp.Header, exp.Anchors.size(), found, opts);
  EXPECT_EQ(found.result.Errors, (std::vector<std::string>{kNoop, kZero, kRequested}));
  EXPECT_EQ(found.result.Warnings,
            (std::vector<std::string>{
                kEmbedded, "no timestamp token verified against the supplied TSA roots"}));

  // The no-op text would be promoted if nothing independent were found; a single witness keeps it
  // a warning and also prevents the closing error.
  Findings withWitness;
  withWitness.result.IndependentWitnesses = 1;
  withWitness.result.Warnings = {kNoop};
  requireEvidence(exp.Header, exp.Anchors.size(), withWitness, opts);
  EXPECT_TRUE(withWitness.result.Errors.empty());
  EXPECT_EQ(withWitness.result.Warnings, std::vector<std::string>{kNoop});

  Findings withTimestamp;
  withTimestamp.result.TimestampsIndependent = 1;
  withTimestamp.result.Warnings = {kZero};
  requireEvidence(exp.Header, exp.Anchors.size(), withTimestamp, opts);
  EXPECT_TRUE(withTimestamp.result.Errors.empty());
  EXPECT_EQ(withTimestamp.result.Warnings, std::vector<std::string>{kZero});
}

// Promoted warnings count toward the same cap as other errors. With 24 errors present, the first
// promoted text becomes the 25th, and the second yields only the truncation marker, 26 in all.
// That second text still leaves the warnings, so it appears in neither list.
TEST(EvidencePolicy, PromotionRespectsTheCap) {
  Findings found;
  for (int i = 0; i < 24; ++i) found.addError("e");
  found.result.Warnings = {kNoop, kZero, "kept"};
  promoteIndependenceLimits(found);
  ASSERT_EQ(found.result.Errors.size(), 26u);
  EXPECT_EQ(found.result.Errors[24], kNoop);
  EXPECT_EQ(found.result.Errors[25], "... further errors truncated");
  EXPECT_EQ(found.result.Warnings, std::vector<std::string>{"kept"});
}

// Promotion picks warnings by their wording, so rewording a warning can change whether it becomes
// an error.
TEST(EvidencePolicy, IndependenceLimitTexts) {
  for (const char* w :
       {"x independent y", "a noop placeholder", "zero independent", "is not a noop",
        "no TSA trust roots were supplied", "an external key holder"}) {
    EXPECT_TRUE(isIndependenceLimit(w)) << w;
  }
  // Near misses: matching is case-sensitive, and "TSA roots" without "trust" does not count. The
  // empty text does not match either.
  for (const char* w : {"Independent", "no timestamp token verified against the supplied TSA roots",
                        "tsa trust roots", kEmbedded.c_str(), ""}) {
    EXPECT_FALSE(isIndependenceLimit(w)) << w;
  }
}

// Expected warnings come in a fixed order: the key, then timestamps, then witnesses. Cases that
// leave KeySource alone expect nothing about the key.
TEST(EvidencePolicy, HonestyWarnings) {
  const std::string embedded =
      "no public key was supplied; the export was verified against the key embedded in it, "
      "which proves internal consistency only";
  const std::string zeroWitnesses =
      "zero independent witnesses: VESK alone holds the only signature over this history";
  // An empty store is enough, because the cases differ only in whether roots were supplied and no
  // token is verified here.
  CertPool roots(X509_STORE_new(), X509StoreFree{});
  struct Case {
    const char* name;
    void (*change)(Findings&);
    bool withRoots;
    // The first value is true in the cases with real timestamps and false for no-op ones; the
    // second is 1 where a countersignature covers an earlier prefix.
    verifyEvidence ev;
    std::vector<std::string> want;
  } cases[] = {
      {"supplied key, nothing else",
       [](Findings& r) { r.result.KeySource = veskverify::KeySource::Supplied; },
       false,
       {},
       {zeroWitnesses}},
      {"embedded key, two unmatched witnesses",
       [](Findings& r) {
         r.result.KeySource = veskverify::KeySource::Embedded;
         // Countersignatures that verify but match no trusted key get their own text, which takes
         // the place of the zero-witness warning.
         r.result.WitnessesVerified = 2;
       },
       false,
       {},
       {embedded,
        "2 witness countersignature(s) verify but none matches a trusted independent witness key "
        "supplied out of band"}},
      {"real timestamps without roots",
       [](Findings& r) { r.result.TimestampsChecked = 1; },
       false,
       {true, 0},
       {"no TSA trust roots were supplied; timestamps were not counted as independent",
        zeroWitnesses}},
      {"real timestamps with roots",
       [](Findings& r) { r.result.TimestampsChecked = 1; },
       true,
       {true, 0},
       {"no timestamp token verified against the supplied TSA roots", zeroWitnesses}},
      {"noop timestamps",
       [](Findings& r) { r.result.TimestampsChecked = 2; },
       false,
       {false, 0},
       {"every external timestamp is a noop placeholder: no third party attested to these heads",
        zeroWitnesses}},
      {"independent timestamps, earlier-prefix witness",
       [](Findings& r) {
         r.result.TimestampsChecked = 1;
         // An independent timestamp silences the timestamp warnings but not the witness ones: the
         // earlier-prefix text is followed by the zero-witness text.
         r.result.TimestampsIndependent = 1;
       },
       true,
       {true, 1},
       {"1 witness countersignature(s) cover an earlier prefix of the log rather than the final "
        "published head; they verify, but only a countersignature over the final head is "
        "independent evidence for this export",
        zeroWitnesses}},
      {"independent witness",
       [](Findings& r) { r.result.IndependentWitnesses = 1; },
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Findings r;
    c.change(r);
    VerifyOptions opts;
    // Otherwise TSARoots keeps its default, which stands for no roots supplied.
    if (c.withRoots) opts.TSARoots = roots;
    appendHonestyWarnings(r, opts, c.ev);
    EXPECT_EQ(r.result.Warnings, c.want);
  }
}

}  // namespace
}  // namespace vesk
