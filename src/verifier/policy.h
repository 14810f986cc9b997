#pragma once
// The closing warnings and the evidence policy: what the verification could not establish, and
// what the absence of external evidence means for it.

#include <string_view>

#include "model/evidence.h"
#include "model/export.h"
#include "model/findings.h"
#include "model/options.h"

namespace vesk {

// Appends the closing warnings that say what the verification could not establish: the embedded
// key, timestamps that are not independent, countersignatures over an earlier prefix and the
// absence of an independent witness. Reads the anchor counters and ev; of opts only TSARoots.
void appendHonestyWarnings(Findings& f, const VerifyOptions& opts, const verifyEvidence& ev);

// Requires an anchorless export to declare itself pre-anchor (with the user's consent when the
// signed head does not carry that declaration), and with RequireIndependent turns every limit on
// independence into an error when no independent witness or timestamp was found.
// The export is known by its header and how many anchors it holds.
void requireEvidence(const HeaderView& h, size_t anchors, Findings& f, const VerifyOptions& opts);

// Moves every warning that states a limit on independence into the capped error list, keeping
// the other warnings in their order.
void promoteIndependenceLimits(Findings& f);

// True when a warning text speaks about a limit on independent evidence.
bool isIndependenceLimit(std::string_view w);

}  // namespace vesk
