#pragma once
// The text report of one export verification and the output of export mode.

#include <string>
#include <string_view>

#include "cli/streams.h"
#include "verifier/result.h"

namespace vesk {

// "OK" or "FAILED".
std::string_view verdictText(bool ok);

// How the report names the key source of the head signature.
std::string keySourceText(std::string_view src);

// The report's headline: "FAIL", "OK with gaps (N range(s))", "OK WITH SHREDDED FIELDS", or the
// integrity headline.
std::string reportHeadline(const Result& res);

// The report: one "label: value" line per fact with the value in the 24th column, warnings after
// the first on lines of their own under a lone colon, no trailing newline.
std::string renderVerify(const Result& res);

// Writes the report, "--- json ---" and the indented result (only the result when jsonOnly),
// each ended by a newline. The result is written even when its encoding failed (as the fallback
// text); returns that encoding error, or else the write error.
Status printVerifyResult(const Result& res, bool jsonOnly, const WriteFn& out);

}  // namespace vesk
