// The checkpoint and show commands of veskaudit.
#include <sys/stat.h>

#include <string_view>

#include "cli/audit.h"
#include "cli/audit_options.h"
#include "cli/report.h"
#include "util/text.h"

namespace vesk {

namespace {

// The statuses listed here are the ones runCheckpoint returns, so a changed return there needs
// this text changed with it.
constexpr std::string_view kCheckpointHelp =
    "Usage: veskaudit checkpoint --export E.jsonl --out E.ckpt [--force] [--pubkey K]\n"
    "         [--tsa-roots R] [--witness-trust W] [--require-independent]\n"
    "         [--allow-pre-anchor] [--json]\n"
    "       veskaudit checkpoint --help | --version\n"
    "\n"
    "Verifies the export as `veskverify --export` does and, when it verifies, writes its\n"
    "checkpoint: the log's identity and key, the published head with its signature, facts of the\n"
    "export (path, size, SHA-256, verdict, warnings) and each entry's sequence and leaf, nothing "
    "of\n"
    "the entries' content. `veskaudit continuity --earlier E.ckpt` then compares a later export\n"
    "with it as with the export itself. Keep checkpoints where only the auditor writes: the log's\n"
    "operator holds the key that signs a head.\n"
    "\n"
    "Options (one or two dashes; a value joined by \"=\" or as the next argument; a lone \"--\"\n"
    "ends the options):\n"
    "  --export FILE           the export to verify\n"
    "  --out FILE              the checkpoint to write (mode 0600, whole or not at all)\n"
    "  --force                 replace a file already at --out; without it none is replaced\n"
    "  --pubkey FILE           Ed25519 public key file (hex or base64)\n"
    "  --tsa-roots FILE        PEM bundle of TSA trust roots\n"
    "  --witness-trust FILE    JSON object mapping witness IDs to public keys\n"
    "  --require-independent   fail an export without an independently verified attestation\n"
    "  --allow-pre-anchor      accept a pre_anchor flag the head signature does not cover\n"
    "  --json                  print what `veskaudit show --json` prints of the checkpoint (or, "
    "of\n"
    "                          an export that does not verify, only its result)\n"
    "\n"
    "Exit status: 0 written; 1 the export does not verify, or the checkpoint could not be\n"
    "written; 2 usage or trust input error, or a file already at --out without --force; 3 the\n"
    "export could not be opened, read or admitted.\n"
    "\n"
    "Example:\n"
    "  veskaudit checkpoint --export march.jsonl --out march.ckpt --pubkey log.pub\n";

constexpr std::string_view kShowHelp =
    "Usage: veskaudit show E.ckpt [--json]\n"
    "       veskaudit show --help | --version\n"
    "\n"
    "Reads a checkpoint, checks it (its digest, format, Merkle root and head signature) and\n"
    "prints its metadata and counts, never its leaves; --json prints one line of JSON\n"
    "(vesk.checkpoint/1).\n"
    "\n"
    "Exit status: 0 shown; 2 usage error or the checkpoint refused; 3 the checkpoint could not be\n"
    "opened or read.\n";

// Names the command in the hint, so that a mistake in `checkpoint` or `show` points at that
// command's own help and not at the general one. Returns kUsage, for the caller to return
// directly.
int commandUsageError(const Streams& io, std::string_view command, std::string_view message) {
  return usageError(io, message, strf("Run `veskaudit %s --help` for usage.\n", command));
}

std::string u(uint64_t v) {
  return std::to_string(v);
}

}  // namespace

// Builds the text in memory, one line() call per fact, so the caller prints it in a single write.
// Labels indented by two spaces belong to the unindented line above them.
std::string checkpointReport(const veskverify::Checkpoint& c, std::string_view path) {
  using veskverify::FormatTime;
  std::string out;
  line(out, "checkpoint", path);
  line(out, "  tenant", c.TenantID);
  line(out, "  log id", c.LogID);
  line(out, "  key",
       c.PublicKeyHex + " (" + std::string(veskverify::KeySourceText(c.KeySource)) + ")");
  line(out, "  head",
       strf("tree size %s, index %s, root %s", u(c.Head.TreeSize), u(c.Head.Index),
            c.Head.RootHash));
  line(out, "  head signed_at", FormatTime(c.Head.SignedAt));
  line(out, "  entries",
       strf("%s in %s sequence run(s), %s..%s", u(c.Leaves.size()), u(c.Sequences.size()),
            u(c.FirstSequence), u(c.LastSequence)));
  line(out, "export", c.ExportPath);
  line(out, "  size", u(c.ExportSize) + " bytes");
  line(out, "  sha256", c.ExportSHA256);
  line(out, "  exported_at", FormatTime(c.ExportedAt));
  line(out, "  verdict", veskverify::VerdictText(c.Verdict));
  // One line per warning, so a checkpoint without warnings has no such line.
  for (const auto& w : c.Warnings) line(out, "  warning", w);
  line(out, "made", FormatTime(c.MadeAt) + " by " + c.Tool);
  return out;
}

int runCheckpoint(const std::vector<std::string>& args, const Streams& io) {
  // withTrustOptions adds the five names whose values loadTrust reads below.
  auto parsed = parseAuditOptions(args, withTrustOptions({"export", "out", "force", "json"}));
  if (!parsed) return commandUsageError(io, "checkpoint", parsed.error().message());
  const AuditOptions& o = *parsed;
  // Help and version come before the checks for required options, so `veskaudit checkpoint --help`
  // works without --export or --out. A syntax error anywhere in the arguments has already won by
  // then.
  if (o.Help) return print(io, kCheckpointHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  if (!o.Positional.empty()) {
    return commandUsageError(io, "checkpoint",
                             strf("unexpected positional argument %s", quote(o.Positional[0])));
  }
  if (o.Export.empty()) return commandUsageError(io, "checkpoint", "--export is required");
  if (o.Out.empty()) return commandUsageError(io, "checkpoint", "--out is required");
  // Looks for the file before the export is verified, so a forgotten --force costs no long wait.
  // lstat does not follow links, so a symbolic link counts as a file there even when its target is
  // missing. Any lstat failure lets the run go on, and the write itself then reports what is wrong
  // with the path.
  struct stat there {};
  if (!o.Force && ::lstat(o.Out.c_str(), &there) == 0) {
    return commandUsageError(
        io, "checkpoint",
        strf("--out %s is already there; give --force to replace it", terminalSafe(o.Out)));
  }
  // Trust files are read before the export, so a bad key file ends with kUsage whatever state the
  // export is in.
  auto trust = loadTrust(o);
  if (!trust) {
    complain(io, trust.error().Message);
    return kUsage;
  }
  // Three results are possible: an error when the export could not be read or admitted, a result
  // without Made when it was read but does not verify, and a result with Made, the checkpoint to
  // write.
  auto made = veskverify::VerifyAndCheckpointFile(o.Export, *trust);
  if (!made) {
    // The failure record the verifier prints, then the refusal on standard error.
    const auto refused = veskverify::RefusedExportResult(o.Export, made.error());
    if (auto err = printVerifyResult(refused, o.JSON, io.out)) complain(io, err->message());
    complain(io, made.error().Message);
    return kNotJudged;
  }
  // Returns before anything is written, so with --force an older checkpoint at --out survives an
  // export that does not verify.
  if (!made->Made) {
    if (auto err = printVerifyResult(made->Result, o.JSON, io.out)) {
      complain(io, err->message());
    }
    return kBroken;
  }
  // A reference into `made`, not a copy: the tool name set here is in the file written and in the
  // JSON printed after it. It has to be set before the write.
  veskverify::Checkpoint& c = *made->Made;
  c.Tool = veskverify::VersionText("veskaudit");
  auto written = veskverify::WriteCheckpointFile(c, o.Out, o.Force);
  if (!written) {
    complain(io, written.error().Message);
    // OutputExists can still come up after the lstat above, when another process makes the file
    // during verification. It gets the same status as the early check; any other failed write is
    // kBroken.
    return written.error().Kind == veskverify::ErrorKind::OutputExists ? kUsage : kBroken;
  }
  // The checkpoint is in place by now. If standard output cannot be written, print returns kBroken
  // although the file at --out is complete.
  if (o.JSON) return print(io, veskverify::CheckpointJSON(c), kHolds);
  return print(io,
               strf("checkpoint of tenant %s at tree size %s, root %s, written to %s\n",
                    quote(c.TenantID), u(c.Head.TreeSize), c.Head.RootHash, terminalSafe(o.Out)),
               kHolds);
}

int runShow(const std::vector<std::string>& args, const Streams& io) {
  // The last argument lets the parser take one file and go on reading options, so `show E.ckpt
  // --json` and `show --json E.ckpt` mean the same.
  auto parsed = parseAuditOptions(args, {"json"}, true);
  if (!parsed) return commandUsageError(io, "show", parsed.error().message());
  const AuditOptions& o = *parsed;
  if (o.Help) return print(io, kShowHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  // With `show a.ckpt b.ckpt` the first name becomes File and the second stays in Positional, so
  // the message names b.ckpt.
  if (!o.Positional.empty()) {
    return commandUsageError(io, "show",
                             strf("unexpected positional argument %s", quote(o.Positional[0])));
  }
  if (o.File.empty()) return commandUsageError(io, "show", "a checkpoint file is required");
  auto read = veskverify::ReadCheckpointFile(o.File);
  if (!read) return checkpointFailure(io, read.error());
  return print(io, o.JSON ? veskverify::CheckpointJSON(*read) : checkpointReport(*read, o.File),
               kHolds);
}

}  // namespace vesk
