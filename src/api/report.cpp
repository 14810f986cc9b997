/*
 * Renders an export result as aligned text lines. renderVerify passes each fact through line,
 * which pads the label and escapes the value, and takes its verdict words, key wording and final
 * result from the three functions before it. The result is only read; no check is run again here.
 */
#include "api/report.h"

#include "util/text.h"
#include "util/timepoint.h"
#include "verifier/export_result.h"

namespace vesk {

namespace {

// Appends "label:" padded to 22 characters, a blank and the value. Values come from the export
// and the command line, so control characters and invalid bytes are shown escaped: a value cannot
// start a line of its own or hide the rest of the report on a terminal.
void line(std::string& out, std::string_view label, std::string_view value) {
  std::string head = std::string(label) + ":";
  // "tenant:" has 7 characters and gets 15 blanks; the separate blank after it puts the value in
  // column 24. An empty label leaves just the colon, as for repeated warnings.
  if (head.size() < 22) head.append(22 - head.size(), ' ');
  out += head;
  out += ' ';
  out += terminalSafe(value);
  out += '\n';
}

}  // namespace

// Both views are of string literals, so renderVerify may pass their data() to %s, which needs a
// terminating null.
std::string_view verdictText(bool ok) {
  return ok ? "OK" : "FAILED";
}

std::string keySourceReportText(veskverify::KeySource src) {
  switch (src) {
    case veskverify::KeySource::Embedded:
      return "key embedded in the export: internal consistency only";
    case veskverify::KeySource::Supplied:
      return "against supplied public key; key provenance not verified";
    default:
      return std::string(veskverify::KeySourceText(src));
  }
}

// The order of the tests decides what is shown: failure hides everything else, and gaps hide
// shredded fields. Gapped set with an empty Gaps list still reports gaps, with 0 ranges.
std::string reportHeadline(const veskverify::ExportResult& res) {
  if (!res.OK) return "FAIL";
  if (res.Gapped || !res.Gaps.empty()) return strf("OK with gaps (%zu range(s))", res.Gaps.size());
  if (!res.ShredEvents.empty()) return "OK WITH SHREDDED FIELDS";
  return std::string(veskverify::VerdictText(IntegrityHeadline(res)));
}

std::string renderVerify(const veskverify::ExportResult& res) {
  // The casts give the arguments the exact types %llu and %lld expect, as uint64_t and int64_t are
  // plain long types on some platforms.
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  auto s = [](int64_t v) { return static_cast<long long>(v); };
  std::string out;
  line(out, "export", res.Path);
  line(out, "schema", res.Schema);
  line(out, "log id", res.LogID);
  line(out, "tenant", res.TenantID);
  line(out, "entries",
       strf("%lld (sequence %llu..%llu, header declares %llu)", s(res.EntryCount),
            u(res.FirstSequence), u(res.LastSequence), u(res.DeclaredEntryCount)));
  line(out, "head", strf("tree_size=%llu index=%llu", u(res.HeadTreeSize), u(res.HeadIndex)));
  line(out, "head root", res.HeadRoot);
  line(out, "head signed at", formatRFC3339UTC(fromPublic(res.HeadSignedAt)));
  line(out, "recomputed root", res.RecomputedRoot);
  line(out, "chain", verdictText(res.ChainOK));
  line(out, "merkle root", verdictText(res.RootOK));
  line(out, "head signature",
       strf("%s (%s)", verdictText(res.SignatureOK).data(), keySourceReportText(res.KeySource)));
  line(out, "anchors",
       strf("%lld (%lld verified, %lld external timestamps of which %lld independent, %lld "
            "independent witnesses)",
            s(res.AnchorCount), s(res.AnchorsVerified), s(res.TimestampsChecked),
            s(res.TimestampsIndependent), s(res.IndependentWitnesses)));
  for (size_t i = 0; i < res.Warnings.size(); ++i) {
    line(out, i == 0 ? "warnings" : "", res.Warnings[i]);
  }
  line(out, "result", reportHeadline(res));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace vesk
