#pragma once
// The text report of one export verification.

#include <string>
#include <string_view>

#include "veskverify/results.h"

namespace vesk {

// "OK" or "FAILED".
std::string_view verdictText(bool ok);

// How the report names the key source of the head signature.
std::string keySourceReportText(veskverify::KeySource src);

// The report's headline: "FAIL", "OK with gaps (N range(s))", "OK WITH SHREDDED FIELDS", or the
// integrity headline.
std::string reportHeadline(const veskverify::ExportResult& res);

// The report: one "label: value" line per fact with the value in the 24th column, warnings after
// the first on lines of their own under a lone colon, no trailing newline.
std::string renderVerify(const veskverify::ExportResult& res);

}  // namespace vesk
