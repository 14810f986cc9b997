#pragma once
// The outcome of one export verification, veskverify::ExportResult, decided and written as JSON
// ("vesk.verify-result/2").

#include <string>
#include <string_view>

#include "json/writer.h"
#include "veskverify/results.h"

namespace vesk {

inline constexpr std::string_view kResultSchema = "vesk.verify-result/2";

// The verdict: Fail, OkWithGaps, OkWithShreddedFields, Pass or Consistent, the first that applies.
veskverify::Verdict computeVerdict(const veskverify::ExportResult& r);

// "FAIL" when the result is not OK, else "PASS" when it has independent attestation, else
// "CONSISTENT": the headline of the records summary and of an evaluation.
veskverify::Verdict IntegrityHeadline(const veskverify::ExportResult& r);

// Writes the result's members into an open writer (indented or compact, as the writer is): the
// members in field order, each gap with its tombstone's texts, the empty ones left out where
// that is allowed.
void writeResult(json::Writer& w, const veskverify::ExportResult& r);

// The result indented by two blanks, with no final newline.
std::string resultJSON(const veskverify::ExportResult& r);

}  // namespace vesk
