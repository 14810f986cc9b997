#pragma once
// Runs of audits over a fleet of tenants: many exports judged at once on the cores of a machine,
// the fleet split into shards that machines of a cluster judge apart, a run's progress, and what
// a run hands on: a metrics file for a monitoring system and a report for people.
//
// Part of the public interface of the veskverify library; include <veskverify/audit_run.h>,
// which brings in <veskverify/audit.h>.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskverify/audit.h"

namespace veskverify {

// One of Count parts of a fleet's tenants, 0 <= Index < Count.
struct AuditShard {
  uint64_t Index = 0;
  uint64_t Count = 1;
};

// Reads "I/N" (decimal, no sign, no leading zero, 0 <= I < N); fails (ErrorKind::Usage) with
// "a shard is I/N with 0 <= I < N, not %q".
[[nodiscard]] Expected<AuditShard> ParseAuditShard(std::string_view text);

// "I/N".
[[nodiscard]] std::string AuditShardText(const AuditShard& shard);

// The shard, among count, of a tenant: the first eight bytes of the SHA-256 of the id's bytes
// read as a big-endian number, modulo count. An export whose tenant cannot be read belongs to
// shard 0.
[[nodiscard]] uint64_t TenantShard(std::string_view tenantID, uint64_t count);

// Holds a state folder to one split of the fleet: the first sharded run records its shard in the
// folder (the file "shard", mode 0600), and a run with another split, or without one, on a folder
// that records one fails (ErrorKind::Usage) with "DIR holds shard 1/4; this run is shard 1/3" or
// "...; this run is not sharded", since judging a tenant in another shard's folder would pin its
// key anew. A folder that records no shard takes any run. A shard file that cannot be read or is
// refused fails with ErrorKind::StateFolder. True when this call recorded the shard.
[[nodiscard]] Expected<bool> ClaimAuditShard(const std::string& stateDir,
                                             const std::optional<AuditShard>& shard);

// How a run judges its exports.
struct AuditRunOptions {
  // How many exports are judged at once, each of another tenant; 0: as many as the cores this
  // process may run on. A tenant's exports are judged one after the other, in PlanAudit's order.
  unsigned Jobs = 0;
  // Judge only the exports of this shard's tenants (and, in shard 0, those whose tenant cannot be
  // read); the others are counted in AuditSummary::OtherShard, with no record.
  std::optional<AuditShard> Shard;
  // How each judgement goes about its work, as AuditExportFile takes it.
  AuditSettings Settings;
};

// How far a run has come.
struct AuditProgress {
  uint64_t Done = 0;   // exports judged
  uint64_t Total = 0;  // exports this run judges
  uint64_t BytesDone = 0;
  uint64_t BytesTotal = 0;  // of the regular files among them, as found when the run began
  double Seconds = 0;       // since the run began
};

// "12/40 exports, 1.2 of 4.0 GiB, 85.3 MiB/s, 0:33 left": the counts, the bytes, the rate so far
// and the time the bytes left take at that rate (left out until a byte is done).
[[nodiscard]] std::string AuditProgressText(const AuditProgress& progress);

// What a run did.
struct AuditRun {
  Time StartedAt;  // UTC
  Time EndedAt;
  double Seconds = 0;
  unsigned Jobs = 0;  // exports judged at once, at most
  std::optional<AuditShard> Shard;
  AuditSummary Summary;
};

// Judges the exports at paths against the state folder stateDir (PrepareStateFolder makes it, and
// ClaimAuditShard holds it to the shard), up to options.Jobs at a time: each export as
// AuditExportFile judges it, a tenant's exports in turn. Each record is handed to onRecord on the
// calling thread in the order of paths, whatever the order the judgements end in; onProgress,
// when given, is called on the calling thread at most five times a second and once at the end.
// A reading of a large export takes a helper thread of its own only when a core is free for it,
// or is joined by a thread that ran out of exports, so that the cores are not oversubscribed and
// a lone large export is read on two. The state folder is opened once for the run; a folder that
// cannot be opened makes every export NotJudged.
[[nodiscard]] AuditRun RunAudits(
    const std::string& stateDir, const std::vector<std::string>& paths, const AuditTrust& trust,
    const AuditRunOptions& options,
    const std::function<void(size_t index, const AuditRecord& record)>& onRecord,
    const std::function<void(const AuditProgress& progress)>& onProgress = {});

// Writes, whole or not at all (replacing what is at path; mode 0644, so that a collector running
// as another user can read it), the Prometheus text exposition of the state folder and the run:
// for every tenant in stateDir (of the run's shard, when it has one), whose audit status it
// reads as hostile input: the time its last audit that held or was first ended, the time its last
// audit ended, its checkpoint's tree size and head signed_at, and its last outcome; for the run:
// the count of exports per outcome (and other_shard), its duration and when it ended. Tenant
// folders whose status is missing or refused are counted, not listed. Gives the number of tenants
// listed; fails with ErrorKind::StateFolder or WriteFailed.
[[nodiscard]] Expected<size_t> WriteAuditMetrics(const std::string& path,
                                                 const std::string& stateDir, const AuditRun& run);

// What the report keeps of one export's record.
struct AuditReportRow {
  std::string Path;
  std::optional<std::string> TenantID;
  AuditOutcome Outcome = AuditOutcome::NotJudged;
  // The export's head as judged: for first and holds the checkpoint it left, for broken the
  // export's own head; absent when the export was not verified.
  std::optional<uint64_t> TreeSize;
  std::optional<Time> HeadSignedAt;
  std::optional<std::string> SHA256;  // of the export's bytes
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  std::optional<std::string> Evidence;  // the evidence file written for it, if any
};

// The row of a record.
[[nodiscard]] AuditReportRow AuditReportRowOf(const AuditRecord& record);

// What the report says of the run besides its rows.
struct AuditReportContext {
  std::string StateDir;
  AuditTrustFiles TrustFiles;         // the paths, as given
  const AuditTrust* Trust = nullptr;  // their digests and the two booleans
  AuditRun Run;
};

// The handover report in Markdown: when the run began and ended and with which tool version, the
// state folder and shard, the SHA-256 of each trust input, the count per outcome, a table of the
// exports in the order named (tenant, export, outcome, tree size, head signed_at, SHA-256), then
// every finding and warning of each export, and every evidence file written. Tenant ids, paths and
// findings are escaped so that Markdown shows them as they are.
[[nodiscard]] std::string AuditReportMarkdown(const AuditReportContext& context,
                                              const std::vector<AuditReportRow>& rows);

// Writes the report whole or not at all (mode 0600, replacing what is at path); fails with
// ErrorKind::WriteFailed. Gives the size written.
[[nodiscard]] Expected<uint64_t> WriteAuditReport(const std::string& path,
                                                  const AuditReportContext& context,
                                                  const std::vector<AuditReportRow>& rows);

}  // namespace veskverify
