// The handover report of a run in Markdown, for the work papers of people who will not read
// JSON: the run, its trust inputs, its exports in a table, then their findings.
#include "api/bridge.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "util/timepoint.h"
#include "veskverify/audit_run.h"

namespace veskverify {

namespace {

// Text as Markdown shows it literally: controls and bytes that are not UTF-8 as the terminal's
// escapes, a tab as \u0009, and behind a backslash every character that Markdown, or the HTML in
// it, could read as syntax where the report puts a text (never at the start of a line): so that
// no tenant id or path can open a link, a code span, emphasis, a heading, an HTML tag or entity,
// or another table cell or line.
std::string markdownText(std::string_view s) {
  static constexpr std::string_view kSyntax = "\\`*_[]<>#|~&$";
  std::string out;
  for (char c : vesk::terminalSafe(s)) {
    if (c == '\t') {
      out += "\\\\u0009";
      continue;
    }
    if (kSyntax.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A value the row does not have, in a form no escaped text can take.
constexpr std::string_view kNone = "*none*";

std::string optionalText(const std::optional<std::string>& s) {
  return s ? markdownText(*s) : std::string(kNone);
}

std::string timeText(const Time& t) {
  return FormatTime(vesk::publicTime(vesk::fromPublic(t).utc()));
}

std::string trustRow(std::string_view input, const std::string& path,
                     const std::optional<std::string>& digest) {
  if (path.empty()) return "| " + std::string(input) + " | *not given* | |\n";
  return "| " + std::string(input) + " | " + markdownText(path) + " | `" + digest.value_or("") +
         "` |\n";
}

void writeRun(std::string& out, const AuditReportContext& c) {
  const AuditRun& r = c.Run;
  out += "# Audit report\n\n";
  out += "| | |\n|---|---|\n";
  out += "| Tool | " + markdownText(VersionText("veskaudit")) + " |\n";
  out += "| Began | " + timeText(r.StartedAt) + " |\n";
  out += "| Ended | " + timeText(r.EndedAt) + " |\n";
  out += vesk::strf("| Duration | %.3f s |\n", r.Seconds);
  out += "| State folder | " + markdownText(c.StateDir) + " |\n";
  out +=
      "| Shard | " + (r.Shard ? AuditShardText(*r.Shard) : std::string("*not sharded*")) + " |\n";
  out +=
      vesk::strf("| Exports named | %llu |\n", static_cast<unsigned long long>(r.Summary.Exports));
  out += vesk::strf("| Status | %d |\n", r.Summary.Status());
  const bool independent = c.Trust && c.Trust->Trust.RequireIndependent;
  const bool preAnchor = c.Trust && c.Trust->Trust.AllowPreAnchor;
  out +=
      std::string("| Independent attestation required | ") + (independent ? "yes" : "no") + " |\n";
  out += std::string("| Pre-anchor flag accepted | ") + (preAnchor ? "yes" : "no") + " |\n\n";

  out += "## Trust inputs\n\n| Input | File | SHA-256 |\n|---|---|---|\n";
  const AuditTrust none;
  const AuditTrust& t = c.Trust ? *c.Trust : none;
  out += trustRow("Tenant keys", c.TrustFiles.Keys, t.KeysSHA256);
  out += trustRow("TSA roots", c.TrustFiles.TSARoots, t.TSARootsSHA256);
  out += trustRow("Witness trust", c.TrustFiles.WitnessTrust, t.WitnessTrustSHA256);
  if (c.TrustFiles.Keys.empty()) {
    out +=
        "\nNo tenant keys were given: each tenant's first checkpoint pinned the key its export "
        "embedded.\n";
  }

  out += "\n## Outcomes\n\n| Outcome | Exports |\n|---|--:|\n";
  for (AuditOutcome o : kAuditOutcomes) {
    out += "| " + markdownText(AuditOutcomeText(o)) +
           vesk::strf(" | %llu |\n", static_cast<unsigned long long>(r.Summary.count(o)));
  }
  if (r.Shard) {
    out += vesk::strf("| other\\_shard | %llu |\n",
                      static_cast<unsigned long long>(r.Summary.OtherShard));
  }
}

void writeTable(std::string& out, const std::vector<AuditReportRow>& rows) {
  out += "\n## Exports\n\n";
  if (rows.empty()) {
    out += "No export was judged.\n";
    return;
  }
  out += "| # | Tenant | Export | Outcome | Tree size | Head signed\\_at | SHA-256 |\n";
  out += "|--:|---|---|---|--:|---|---|\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const AuditReportRow& r = rows[i];
    out += vesk::strf("| %zu | ", i + 1) + optionalText(r.TenantID) + " | " + markdownText(r.Path) +
           " | " + markdownText(AuditOutcomeText(r.Outcome)) + " | " +
           (r.TreeSize ? std::to_string(*r.TreeSize) : std::string(kNone)) + " | " +
           (r.HeadSignedAt ? timeText(*r.HeadSignedAt) : std::string(kNone)) + " | " +
           (r.SHA256 ? "`" + *r.SHA256 + "`" : std::string(kNone)) + " |\n";
  }
}

void writeFindings(std::string& out, const std::vector<AuditReportRow>& rows) {
  out += "\n## Findings\n\n";
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const AuditReportRow& r = rows[i];
    if (r.Errors.empty() && r.Warnings.empty()) continue;
    any = true;
    out += vesk::strf("### %zu. ", i + 1) + markdownText(AuditOutcomeText(r.Outcome)) + ": " +
           (r.TenantID ? "tenant " + markdownText(*r.TenantID) + ", " : std::string()) +
           markdownText(r.Path) + "\n\n";
    for (const std::string& e : r.Errors) out += "- Finding: " + markdownText(e) + "\n";
    for (const std::string& w : r.Warnings) out += "- Warning: " + markdownText(w) + "\n";
    out += "\n";
  }
  if (!any) out += "None.\n\n";
}

void writeEvidence(std::string& out, const std::vector<AuditReportRow>& rows) {
  out += "## Evidence files\n\n";
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].Evidence) continue;
    any = true;
    out += vesk::strf("- export %zu, tenant ", i + 1) + optionalText(rows[i].TenantID) + ": " +
           markdownText(*rows[i].Evidence) + "\n";
  }
  if (!any) out += "None written in this run.\n";
}

}  // namespace

AuditReportRow AuditReportRowOf(const AuditRecord& r) {
  AuditReportRow row;
  row.Path = r.Path;
  row.TenantID = r.TenantID;
  row.Outcome = r.Outcome;
  row.SHA256 = r.SHA256;
  row.Errors = r.Errors;
  row.Warnings = r.Warnings;
  row.Evidence = r.Evidence;
  if ((r.Outcome == AuditOutcome::First || r.Outcome == AuditOutcome::Holds) && r.CheckpointAfter) {
    row.TreeSize = r.CheckpointAfter->TreeSize;
    row.HeadSignedAt = r.CheckpointAfter->SignedAt;
  } else if (r.Outcome == AuditOutcome::Broken && r.Continuity) {
    row.TreeSize = r.Continuity->Later.HeadTreeSize;
    row.HeadSignedAt = r.Continuity->Later.HeadSignedAt;
  }
  return row;
}

std::string AuditReportMarkdown(const AuditReportContext& context,
                                const std::vector<AuditReportRow>& rows) {
  std::string out;
  writeRun(out, context);
  writeTable(out, rows);
  writeFindings(out, rows);
  writeEvidence(out, rows);
  return out;
}

Expected<uint64_t> WriteAuditReport(const std::string& path, const AuditReportContext& context,
                                    const std::vector<AuditReportRow>& rows) {
  const std::string text = AuditReportMarkdown(context, rows);
  vesk::Status err =
      vesk::writeFileAtomically(path, true, [&](const auto& write) { return write(text); });
  if (err) return vesk::api::publicError(ErrorKind::WriteFailed, *err);
  return static_cast<uint64_t>(text.size());
}

}  // namespace veskverify
