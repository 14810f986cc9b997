// The audit command of veskaudit: many exports judged against the auditor's state folder, one
// line (or JSON record) each in the order given, then a summary.
#include "veskverify/audit_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "cli/audit.h"
#include "cli/audit_options.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/text.h"

namespace vesk {

namespace {

constexpr std::string_view kAuditHelp =
    "Usage: veskaudit audit --state DIR [--keys KEYS.json] [--tsa-roots R]\n"
    "         [--witness-trust W] [--require-independent] [--allow-pre-anchor] [--json]\n"
    "         [--records OUT.jsonl] [--lock-timeout DURATION]\n"
    "         [--witness-key KEY.pem --witness-id ID [--key-holder TEXT]] [--jobs N]\n"
    "         [--shard I/N] [--quiet] [--metrics FILE.prom] [--report FILE.md]\n"
    "         (EXPORT... | --from LIST)\n"
    "       veskaudit audit --help | --version\n"
    "\n"
    "Judges each export against what DIR kept of its tenant's log from the last audit: the\n"
    "tenant's first export must verify, and each later one must verify and extend the tenant's\n"
    "checkpoint as `veskaudit continuity` judges it. The checkpoint is then replaced by the\n"
    "export's, made in the same reading; nothing else in DIR changes. A tenant's exports are\n"
    "judged in the order their heads were signed. DIR holds a folder per tenant, named by the\n"
    "SHA-256 of its id, with the files tenant, checkpoint and lock; it is made (mode 0700) when\n"
    "missing. Keep it where only the auditor writes. A run killed while writing a checkpoint\n"
    "leaves the old one, and may leave a temporary file (.vesk-*.tmp) beside it, which the next\n"
    "judgement of the tenant removes.\n"
    "\n"
    "Options (one or two dashes; a value joined by \"=\" or as the next argument; before, between\n"
    "or after the exports; a lone \"--\" ends them, so that an export's name may begin with "
    "\"-\"):\n"
    "  --state DIR             the state folder\n"
    "  --keys FILE             JSON object mapping tenant IDs to public keys; a tenant not in it\n"
    "                          is not judged. Without it, each tenant's first checkpoint pins the\n"
    "                          key its export embeds, and every record says so\n"
    "  --tsa-roots FILE        PEM bundle of TSA trust roots\n"
    "  --witness-trust FILE    JSON object mapping witness IDs to public keys\n"
    "  --require-independent   fail an export without an independently verified attestation\n"
    "  --allow-pre-anchor      accept a pre_anchor flag the head signature does not cover\n"
    "  --json                  print one JSON record per export (vesk.audit/1), then a summary\n"
    "                          (vesk.audit-summary/1), in place of the text lines\n"
    "  --records FILE          append those JSON lines to FILE as well (made with mode 0600)\n"
    "  --from LIST             the exports' paths, one a line (\"-\": standard input)\n"
    "  --lock-timeout DURATION wait no longer than this for a tenant another run is auditing;\n"
    "                          its export is then not_judged. Seconds, or a whole number with\n"
    "                          the unit ms, s, m or h; 0: do not wait (default 10m)\n"
    "  --witness-key FILE      act as a witness with this Ed25519 private key (PEM PKCS#8,\n"
    "                          unencrypted, a file of your own of mode 0600): countersign each\n"
    "                          head that is first or holds and extends the last head this\n"
    "                          witness countersigned for the tenant, and write its anchor line to\n"
    "                          DIR/<tenant folder>/cosigned/<tree_size>-<root prefix>.jsonl\n"
    "  --witness-id ID         the witness's id (`veskaudit witness-trust` prints its trust file)\n"
    "  --key-holder TEXT       who holds the witness key, as the anchor line's key_holder\n"
    "  --jobs N                judge up to N exports of different tenants at once (default: the\n"
    "                          number of cores); a tenant's exports stay in their order, and the\n"
    "                          lines and records stay in the order named\n"
    "  --shard I/N             judge only the exports whose tenant falls in shard I of N (the\n"
    "                          first 8 bytes of the tenant id's SHA-256, big-endian, modulo N; an\n"
    "                          export whose tenant cannot be read is shard 0's); the others are\n"
    "                          counted as other_shard. DIR records the first split it serves, and\n"
    "                          refuses a run with another\n"
    "  --quiet                 no progress and no text lines (--json, --records, --metrics and\n"
    "                          --report are still written). The progress is shown on standard\n"
    "                          error only when it is a terminal\n"
    "  --metrics FILE          write the Prometheus text format for a node exporter's text-file\n"
    "                          collector (mode 0644): each tenant in DIR with its last outcome,\n"
    "                          when its audits last held and its tree size; the run's counts\n"
    "  --report FILE           write a handover report in Markdown (mode 0600)\n"
    "\n"
    "Outcomes: first (no checkpoint yet; written), holds (checkpoint replaced), broken\n"
    "(continuity broken; checkpoint kept), failed (the export does not verify), not_judged (the\n"
    "export could not be read, its tenant has no key, or its state could not be read or\n"
    "written), state_refused (the tenant's checkpoint is refused and kept; move it aside to start\n"
    "the tenant afresh).\n"
    "\n"
    "With a witness, a head is not countersigned when its audit is not first or holds\n"
    "(not_held), its index or signed_at is below the last head countersigned (older_head), or\n"
    "continuity from that head does not hold (inconsistent): these two count as broken; a\n"
    "witness checkpoint or anchor line refused as state_refused, one not read or written as\n"
    "not_judged.\n"
    "\n"
    "Exit status: 1 an export broken or failed; else 2 one state_refused; else 3 one not_judged;\n"
    "else 0. A usage error, or a trust input, LIST or DIR that cannot be used: 2, before anything\n"
    "is judged, and no record.\n"
    "\n"
    "Example:\n"
    "  veskaudit audit --state audit-state --keys keys.json exports/*.jsonl\n";

// The most a list of exports may hold, and the longest path in it.
constexpr size_t kMaxListBytes = size_t{64} << 20;
// Counts the bytes of a line without its newline: 4096 are accepted, 4097 refused.
constexpr size_t kMaxPathBytes = 4096;

int auditUsageError(const Streams& io, std::string_view message) {
  return usageError(io, message, "Run `veskaudit audit --help` for usage.\n");
}

// The whole content of the open descriptor, at most kMaxListBytes.
Expected<std::string> readAll(int fd, const std::string& name) {
  std::string out;
  char buf[64 * 1024];
  // The limit is tested before each read, so a list of exactly kMaxListBytes gets one more read,
  // which returns 0 and ends it normally. A larger one leaves the loop with at most one buffer
  // more than the limit in memory.
  while (out.size() <= kMaxListBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has taken nothing, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(strf("read %s: %s", name, osErrorText(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return Error(strf("%s is larger than %zu bytes", name, kMaxListBytes));
}

// The exports LIST names, one path a line ("-": standard input); blank lines are skipped. A list
// naming no export, or holding a line that cannot be a path, is refused.
Expected<std::vector<std::string>> readList(const std::string& list) {
  std::string text;
  if (list == "-") {
    auto read = readAll(STDIN_FILENO, "standard input");
    if (!read) return read.error();
    text = std::move(*read);
  } else {
    const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(strf("open %s: %s", list, osErrorText(errno)));
    // readAll turns errno into text before it returns, so the close that follows cannot change the
    // reason reported.
    auto read = readAll(fd, list);
    ::close(fd);
    if (!read) return read.error();
    text = std::move(*read);
  }
  std::vector<std::string> paths;
  size_t lineNo = 0;
  for (size_t at = 0; at < text.size();) {
    // The last line may lack a newline: find then returns npos, and min makes it the end of the
    // text. For "a\n\nb" the lines are "a", an empty one and "b"; after the last, `at` is 5, past
    // the size of 4, and the loop ends.
    const size_t nl = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, nl - at);
    at = nl + 1;
    // Counted before blank lines are skipped, so the number in a message is the one an editor
    // shows.
    ++lineNo;
    // Only a line of no bytes at all is blank. Spaces are kept, as they can be part of a path.
    if (line.empty()) continue;
    // The system takes a path as a C string, so a NUL would cut it short and name a different
    // file.
    if (line.find('\0') != std::string_view::npos) {
      return Error(strf("line %zu holds a NUL byte", lineNo));
    }
    if (line.size() > kMaxPathBytes) {
      return Error(strf("line %zu is longer than %zu bytes", lineNo, kMaxPathBytes));
    }
    paths.emplace_back(line);
  }
  // An empty list is an error, so that a list which failed to fill does not pass as a run where
  // everything held.
  if (paths.empty()) return Error("it names no export");
  return paths;
}

std::string u(uint64_t v) {
  return std::to_string(v);
}

// What the line of an export says after its outcome: the first finding or reason, or for an
// export that holds, the checkpoint it leaves.
std::string detail(const veskverify::AuditRecord& r) {
  using veskverify::AuditOutcome;
  // An error wins over the outcome. Only the first is shown here, to keep the export to one line.
  if (!r.Errors.empty()) return r.Errors.front();
  if (r.Outcome == AuditOutcome::First && r.CheckpointAfter) {
    return "checkpoint written at tree size " + u(r.CheckpointAfter->TreeSize);
  }
  // Both checkpoints are optional and are tested before use. A record without them yields an empty
  // string, and auditLine then leaves out the colon.
  if (r.Outcome == AuditOutcome::Holds && r.CheckpointBefore && r.CheckpointAfter) {
    return "checkpoint advanced from tree size " + u(r.CheckpointBefore->TreeSize) + " to " +
           u(r.CheckpointAfter->TreeSize);
  }
  return "";
}

// The parts are joined raw and escaped together by line(), since tenant and path come from
// outside. The result reads like "OUTCOME: tenant acme, march.jsonl: checkpoint advanced from tree
// size 10 to 14". An export whose tenant is unknown is named by its path alone.
std::string auditLine(const veskverify::AuditRecord& r) {
  std::string who = r.TenantID ? "tenant " + *r.TenantID + ", " + r.Path : r.Path;
  std::string text = detail(r);
  if (!text.empty()) who += ": " + text;
  std::string out;
  line(out, veskverify::AuditOutcomeText(r.Outcome), who);
  return out;
}

// Every outcome is listed, also with a count of 0, so the line has the same fields from run to
// run. The witness counts appear only if something was witnessed, and other_shard only in a
// sharded run.
std::string auditSummaryLine(const veskverify::AuditSummary& s, bool sharded) {
  std::string counts;
  for (veskverify::AuditOutcome o : veskverify::kAuditOutcomes) {
    if (!counts.empty()) counts += ", ";
    counts += u(s.count(o)) + " " + std::string(veskverify::AuditOutcomeText(o));
  }
  std::string witnessed;
  for (veskverify::WitnessOutcome o : veskverify::kWitnessOutcomes) {
    if (s.Witnessed == 0) break;
    // The first count opens the witness part with "; witness: "; the later ones are joined with
    // commas.
    witnessed += witnessed.empty() ? "; witness: " : ", ";
    witnessed += u(s.count(o)) + " " + std::string(veskverify::WitnessOutcomeText(o));
  }
  if (sharded) counts += ", " + u(s.OtherShard) + " other_shard";
  return "summary: " + u(s.Exports) + " export(s): " + counts + witnessed + "\n";
}

// The run's progress on standard error, redrawn in place, when standard error is a terminal.
class ProgressLine {
 public:
  // Keeps a reference to the streams, so they must outlive this object. With `on` false, draw does
  // nothing, drawn_ stays false and clear does nothing either, so callers need not test for a
  // terminal.
  ProgressLine(const Streams& io, bool on) : io_(io), on_(on) {}
  // The carriage return goes back to the start of the line, and the escape sequence after the text
  // erases what a longer earlier text left behind. No newline is written, so other output must
  // call clear first.
  void draw(const veskverify::AuditProgress& p) {
    if (!on_) return;
    (void)io_.err("\r" + veskverify::AuditProgressText(p) + "\x1b[K");
    drawn_ = true;
  }
  // Takes the line away before other output.
  void clear() {
    if (!drawn_) return;
    (void)io_.err("\r\x1b[K");
    drawn_ = false;
  }

 private:
  const Streams& io_;
  bool on_;
  // True while progress text stands on the terminal. It makes a second clear in a row write
  // nothing.
  bool drawn_ = false;
};

// The options of a run over a fleet, checked before anything is judged.
struct FleetOptions {
  // 0 means --jobs was not given. A typed 0 never gets here, as fleetOptions refuses it.
  unsigned Jobs = 0;
  std::optional<veskverify::AuditShard> Shard;
};

// fleetOptions reads at most four digits, so a limit above 9999 would need that test widened too.
constexpr unsigned kMaxJobs = 1024;

// Checks what can be checked without touching an export. An option with an empty value counts as
// not given.
Expected<FleetOptions> fleetOptions(const AuditOptions& o) {
  FleetOptions f;
  if (!o.Jobs.empty()) {
    // The length limit keeps std::stoul from throwing on a huge number, and the digit test refuses
    // the signs and spaces it would accept. "0016" is 16; "2000" passes here but is over kMaxJobs;
    // "1x" becomes 0 and is refused below.
    const bool digits =
        o.Jobs.size() <= 4 && o.Jobs.find_first_not_of("0123456789") == std::string::npos;
    const unsigned jobs = digits ? static_cast<unsigned>(std::stoul(o.Jobs)) : 0;
    if (jobs < 1 || jobs > kMaxJobs) {
      return Error(strf("--jobs takes a number from 1 to %u, not %s", kMaxJobs, quote(o.Jobs)));
    }
    f.Jobs = jobs;
  }
  if (!o.Shard.empty()) {
    // The parser's own reason is kept, with the option's name put before it.
    auto shard = veskverify::ParseAuditShard(o.Shard);
    if (!shard) return Error("--shard: " + shard.error().Message);
    f.Shard = *shard;
  }
  // A file written at the end of the run must have a folder to go to: a mistyped one is found
  // before hours of judging, not after.
  for (const auto& [option, path] : {std::pair{"--metrics", &o.Metrics}, {"--report", &o.Report}}) {
    if (path->empty()) continue;
    const size_t slash = path->rfind('/');
    // The slash is kept, so that a file in the root folder gives "/" and not an empty name:
    // "/m.prom" gives "/", "out/m.prom" gives "out/" and "m.prom" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path->substr(0, slash + 1);
    // Making a file in a folder needs both write and search permission on it. This is only an
    // early look: the folder may change during the run, and the write at the end reports its own
    // error.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      return Error(strf("%s %s: cannot write in %s: %s", option, terminalSafe(*path),
                        terminalSafe(folder), osErrorText(errno)));
    }
  }
  return f;
}

}  // namespace

// Works in two halves. First all inputs are checked, and each refusal returns kUsage before any
// export is judged. Then RunAudits hands over one record at a time, which is printed, appended to
// the records file and kept for the report as the options ask; the summary, metrics and report
// follow. From the second half on, a failed write no longer stops the run but is remembered for
// the exit status.
int runAuditRun(const std::vector<std::string>& args, const Streams& io) {
  // The last argument makes the parser collect every plain argument and still read options between
  // them, as in `audit a.jsonl --json b.jsonl`.
  auto parsed = parseAuditOptions(
      args,
      {"state", "keys", "tsa-roots", "witness-trust", "require-independent", "allow-pre-anchor",
       "json", "records", "from", "lock-timeout", "witness-key", "witness-id", "key-holder", "jobs",
       "shard", "quiet", "metrics", "report"},
      false, true);
  if (!parsed) return auditUsageError(io, parsed.error().message());
  const AuditOptions& o = *parsed;
  if (o.Help) return print(io, kAuditHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  if (o.State.empty()) return auditUsageError(io, "--state is required");
  // Refused rather than merged, since the two sources have no defined order between them.
  if (!o.From.empty() && !o.Positional.empty()) {
    return auditUsageError(io, "name the exports or --from LIST, not both");
  }
  if (o.From.empty() && o.Positional.empty()) {
    return auditUsageError(io, "no export named: name the exports or --from LIST");
  }
  veskverify::AuditSettings settings;
  // Asks whether the option was given, not whether its value is empty: `--lock-timeout=` is then
  // an error from parseDuration instead of silently meaning the default.
  if (o.given("lock-timeout")) {
    auto timeout = parseDuration(o.LockTimeout);
    if (!timeout) {
      return auditUsageError(io, strf("invalid duration %s for --lock-timeout: %s",
                                      quote(o.LockTimeout), timeout.error().message()));
    }
    settings.LockTimeout = *timeout;
  }
  // Called even without witness options, because it also refuses --key-holder on its own. Without
  // any of them the witness is empty.
  auto witness = auditWitness(o.WitnessKey, o.WitnessID, o.KeyHolder);
  if (!witness) {
    // A wrong combination of options gets the hint to the help text. A key that cannot be read or
    // is refused gets only its reason, as the help would not explain it. Both return kUsage.
    if (witness.error().Kind == veskverify::ErrorKind::Usage) {
      return auditUsageError(io, witness.error().Message);
    }
    complain(io, terminalSafe(witness.error().Message));
    return kUsage;
  }
  settings.Witness = std::move(*witness);
  auto fleet = fleetOptions(o);
  if (!fleet) return auditUsageError(io, fleet.error().message());
  // Kept in a variable because the report at the end also names the files the trust came from.
  const veskverify::AuditTrustFiles trustFiles{o.Keys, o.TSARoots, o.WitnessTrust};
  auto trust = veskverify::LoadAuditTrust(trustFiles);
  if (!trust) {
    complain(io, trust.error().Message);
    return kUsage;
  }
  trust->Trust.RequireIndependent = o.RequireIndependent;
  trust->Trust.AllowPreAnchor = o.AllowPreAnchor;
  std::vector<std::string> paths = o.Positional;
  // The positional arguments are known to be empty here, so the list replaces nothing.
  if (!o.From.empty()) {
    auto listed = readList(o.From);
    if (!listed) {
      complain(io, strf("--from %s: %s", terminalSafe(o.From), listed.error().message()));
      return kUsage;
    }
    paths = std::move(*listed);
  }
  // Comes after the options, trust files and list have been accepted, so a mistyped command does
  // not leave a new state folder behind.
  auto state = veskverify::PrepareStateFolder(o.State);
  if (!state) {
    complain(io, terminalSafe(state.error().Message));
    return kUsage;
  }
  // Needs the folder to exist, hence its place after PrepareStateFolder. It is called without
  // --shard too, so that a folder already split refuses an unsplit run.
  if (auto claimed = veskverify::ClaimAuditShard(o.State, fleet->Shard); !claimed) {
    complain(io, terminalSafe(claimed.error().Message));
    return kUsage;
  }
  std::optional<int> records;
  if (!o.Records.empty()) {
    // Opened before the judging, so that a path that cannot be written stops the run while nothing
    // has changed in a tenant's state. Appending keeps the records of earlier runs; mode 0600
    // applies only when the file is made here.
    records = ::open(o.Records.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (*records < 0) {
      complain(io, strf("--records %s: %s", terminalSafe(o.Records), osErrorText(errno)));
      return kUsage;
    }
  }

  // Set by `failed` and by the final close. It does not stop the run; it only decides the status
  // returned at the end.
  bool writeFailed = false;
  ProgressLine progress(io, !o.Quiet && ::isatty(STDERR_FILENO) == 1);
  // A stream that cannot be written is said once; each file that cannot be written, each time.
  auto failed = [&](const std::string& message, bool once = true) {
    if (writeFailed && once) return;
    progress.clear();
    complain(io, message);
    writeFailed = true;
  };
  auto emit = [&](const std::string& jsonLine, const std::string& text) {
    // --quiet silences only the text: with --json the lines are printed all the same.
    if (o.JSON || !o.Quiet) {
      progress.clear();
      if (auto err = io.out(o.JSON ? jsonLine : text)) failed(err->message());
    }
    // The records file gets the JSON line whatever goes to standard output, and also after
    // standard output has failed, so the two can differ.
    if (records) {
      if (auto err = writeAll(*records, jsonLine, o.Records)) failed(terminalSafe(err->message()));
    }
  };
  // Filled only with --report, so that a long run without it does not hold a row for every export.
  std::vector<veskverify::AuditReportRow> rows;
  // Both callbacks capture local variables by reference, which is sound because they are used only
  // while RunAudits runs.
  veskverify::AuditRun run = veskverify::RunAudits(
      o.State, paths, *trust, {fleet->Jobs, fleet->Shard, settings},
      [&](size_t, const veskverify::AuditRecord& r) {
        // witnessLine is empty for a record without a witness, so the text is then just the audit
        // line.
        emit(veskverify::AuditRecordJSON(r), auditLine(r) + witnessLine(r));
        if (!o.Report.empty()) rows.push_back(veskverify::AuditReportRowOf(r));
      },
      [&](const veskverify::AuditProgress& p) { progress.draw(p); });
  progress.clear();
  const veskverify::AuditSummary& summary = run.Summary;
  // Goes through emit like the records, so the summary is also the last line this run appends to
  // the records file.
  emit(veskverify::AuditSummaryJSON(summary), auditSummaryLine(summary, fleet->Shard.has_value()));
  if (!o.Metrics.empty()) {
    // Needs the finished run for its counts. Passing false for `once` names this file even if an
    // earlier write already failed, and a failure here does not keep the report from being
    // written.
    if (auto written = veskverify::WriteAuditMetrics(o.Metrics, o.State, run); !written) {
      failed(
          strf("--metrics %s: %s", terminalSafe(o.Metrics), terminalSafe(written.error().Message)),
          false);
    }
  }
  if (!o.Report.empty()) {
    // Takes the address of the loaded trust, so `trust` must stay alive until the report is
    // written.
    const veskverify::AuditReportContext context{o.State, trustFiles, &*trust, run};
    if (auto written = veskverify::WriteAuditReport(o.Report, context, rows); !written) {
      failed(strf("--report %s: %s", terminalSafe(o.Report), terminalSafe(written.error().Message)),
             false);
    }
  }
  if (records) {
    // A write can be accepted and still fail on its way to the disk, so the results of fsync and
    // close count as well. After an earlier failure nothing more is said, as the status is
    // settled.
    if ((::fsync(*records) != 0 || ::close(*records) != 0) && !writeFailed) {
      complain(io, strf("--records %s: %s", terminalSafe(o.Records), osErrorText(errno)));
      writeFailed = true;
    }
  }
  // A failed write outranks the judgements: a run whose summary would give 0, 2 or 3 returns 1
  // when some of its output is lost.
  return writeFailed ? kBroken : summary.Status();
}

}  // namespace vesk
