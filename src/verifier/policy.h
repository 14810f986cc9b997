#pragma once
// The evidence policy: what the absence of external evidence means for a verification.

#include <string_view>

#include "verifier/export.h"
#include "verifier/options.h"
#include "verifier/result.h"

namespace vesk {

// Requires an anchorless export to declare itself pre-anchor (with the user's consent when the
// signed head does not carry that declaration), and with RequireIndependent turns every limit on
// independence into an error when no independent witness or timestamp was found.
void requireEvidence(const ExportFile& exp, Result& res, const VerifyOptions& opts);

// Moves every warning that states a limit on independence into the capped error list, keeping
// the other warnings in their order.
void promoteIndependenceLimits(Result& res);

// True when a warning text speaks about a limit on independent evidence.
bool isIndependenceLimit(std::string_view w);

}  // namespace vesk
