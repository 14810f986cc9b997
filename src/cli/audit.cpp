/*
 * Picks the command to run from the argument list, and itself carries out the comparison of an
 * earlier export or checkpoint with a later export. For that comparison, arguments are parsed and
 * the output path is checked first, then trust inputs are loaded, the two sides compared, the
 * later export's checkpoint written if asked for, and the result printed. One judgement of the
 * result decides both the last line of the text report and the exit status, so the two agree
 * unless printing or writing the checkpoint fails. The other commands get the remaining arguments
 * and the same streams, and their status is returned as it is.
 */
#include "cli/audit.h"

#include <sys/stat.h>

#include <string_view>

#include "cli/audit_options.h"
#include "util/text.h"

namespace vesk {

namespace {

// Commands named here are matched one by one in runAudit, and the exit statuses are what scripts
// rely on, so a change to either belongs in both places.
constexpr std::string_view kTopHelp =
    "Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl [options]\n"
    "       veskaudit audit --state DIR [options] (EXPORT... | --from LIST)\n"
    "       veskaudit checkpoint --export E.jsonl --out E.ckpt [options]\n"
    "       veskaudit show E.ckpt [--json]\n"
    "       veskaudit witness-trust --witness-key KEY.pem --witness-id ID\n"
    "       veskaudit --help | --version\n"
    "\n"
    "Checks across exports of audit logs.\n"
    "\n"
    "Commands:\n"
    "  audit       judge many exports against what a state folder kept of each tenant's log\n"
    "              since the last audit, keep each tenant's checkpoint there, and record what\n"
    "              was checked: the main way to check exports over time\n"
    "  continuity  prove that a later export extends an earlier one: same tenant and log key,\n"
    "              no entry rewritten, nothing truncated, every removal under a tombstone and no\n"
    "              new tombstone dated before the earlier head, nothing inserted into history;\n"
    "              the earlier side may be the earlier export's checkpoint\n"
    "  checkpoint  verify an export and keep what continuity needs of it in a checkpoint file,\n"
    "              so that the export itself need not be kept\n"
    "  show        print a checkpoint's metadata and counts\n"
    "  witness-trust\n"
    "              print the witness trust file that counts the countersignatures of\n"
    "              `veskaudit audit --witness-key`\n"
    "\n"
    "Run `veskaudit COMMAND --help` for the options.\n"
    "\n"
    "Exit status: 0 every judgement holds; 1 evidence against the log (a finding, or an export\n"
    "that was read and does not verify); 2 usage error, or a trust input or checkpoint\n"
    "unreadable or refused; 3 an export or checkpoint could not be opened, read or admitted,\n"
    "and nothing else was found.\n"
    "\n"
    "Example:\n"
    "  veskaudit continuity --earlier march.jsonl --later april.jsonl --pubkey log.pub\n"
    "  veskaudit audit --state audit-state --keys keys.json april/*.jsonl\n";

// The options listed must stay in step with the names runContinuity hands to parseAuditOptions,
// including those added by withTrustOptions.
constexpr std::string_view kContinuityHelp =
    "Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl [--pubkey K]\n"
    "         [--tsa-roots R] [--witness-trust W] [--require-independent]\n"
    "         [--allow-pre-anchor] [--json] [--checkpoint-out NEW.ckpt]\n"
    "       veskaudit continuity --help | --version\n"
    "\n"
    "Verifies both exports as `veskverify --export` does, then checks that the later one extends\n"
    "the earlier: the same tenant, a head signed no earlier, the same log key, every entry both\n"
    "hold unchanged, no shorter end, every entry removed since under a tombstone (as the later\n"
    "export's own verification requires), no tombstone added since that names an entry the\n"
    "earlier export held with a removal time before the earlier head was signed, and no entry\n"
    "added to the earlier export's history. In place of the earlier export, --earlier may name\n"
    "its checkpoint (`veskaudit checkpoint`), which gives the same findings.\n"
    "\n"
    "Options (one or two dashes; a value joined by \"=\" or as the next argument; a lone \"--\"\n"
    "ends the options):\n"
    "  --earlier FILE          the export kept from before, or its checkpoint\n"
    "  --later FILE            the newer export of the same log\n"
    "  --pubkey FILE           Ed25519 public key file (hex or base64); without it the later\n"
    "                          export must carry the key the earlier one was verified with\n"
    "  --tsa-roots FILE        PEM bundle of TSA trust roots\n"
    "  --witness-trust FILE    JSON object mapping witness IDs to public keys\n"
    "  --require-independent   fail an export without an independently verified attestation\n"
    "  --allow-pre-anchor      accept a pre_anchor flag the head signature does not cover\n"
    "  --json                  print only the JSON result (vesk.continuity/1)\n"
    "  --checkpoint-out FILE   when continuity holds, write the later export's checkpoint to\n"
    "                          FILE (a new file, or the --earlier checkpoint, which it replaces)\n"
    "\n"
    "Exit status: 0 continuity holds; 1 continuity broken, or an export was read and does not\n"
    "verify, or the checkpoint could not be written; 2 usage or trust input error, a checkpoint\n"
    "refused, or both options name the same pipe; 3 an export\n"
    "could not be opened, read or admitted, and nothing else was found.\n"
    "\n"
    "Example:\n"
    "  veskaudit continuity --earlier march.ckpt --later april.jsonl --pubkey log.pub \\\n"
    "    --checkpoint-out march.ckpt\n";

int continuityUsageError(const Streams& io, std::string_view message) {
  return usageError(io, message, "Run `veskaudit continuity --help` for usage.\n");
}

// How a comparison came out: it holds; there is evidence against the log (a finding, or an export
// that was read and does not verify); or an export could not be read and nothing else was found.
enum class Judgement { Holds, Broken, NotJudged };

// Reads only the Continuous, OK and Refused flags, so warnings never change the outcome.
Judgement judgement(const veskverify::ContinuityResult& r) {
  if (r.Continuous) return Judgement::Holds;
  // An export that could not be read is not OK either, so OK alone cannot tell missing evidence
  // from bad evidence; the Refused flag separates them.
  const bool readAndFailed =
      (!r.Earlier.OK && !r.EarlierRefused) || (!r.Later.OK && !r.LaterRefused);
  // Evidence outranks a failed read. With the later export refused and the earlier one verified,
  // the answer is NotJudged; with the later refused and the earlier read but failing, it is
  // Broken.
  if ((r.EarlierRefused || r.LaterRefused) && !readAndFailed) return Judgement::NotJudged;
  return Judgement::Broken;
}

int exitStatus(Judgement j) {
  switch (j) {
    case Judgement::Holds:
      return kHolds;
    case Judgement::NotJudged:
      return kNotJudged;
    // Broken leaves the switch for the return below it, so a value outside the enum would also
    // count as broken and never as holding.
    case Judgement::Broken:
      break;
  }
  return kBroken;
}

// Where --checkpoint-out may write: a new file, or the --earlier file itself when that is a
// checkpoint (an auditor advancing it), which is then replaced.
struct CheckpointOut {
  std::string path;
  bool replace = false;  // it names the --earlier file
};

// Whether path names the same file as other (through any link).
bool sameFile(const std::string& path, const std::string& other) {
  struct stat a {
  }, b{};
  // Device and inode together identify a file, so "./march.ckpt" and "march.ckpt" match, and so do
  // two hard links. If either stat fails, as for a missing file or a dangling link, the answer is
  // false.
  return ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The comparison, with the later export's checkpoint only when it is to be written: making it
// takes the export's SHA-256 and a leaf an entry.
veskverify::Expected<veskverify::ContinuityAdvance> compareExports(
    const AuditOptions& o, const veskverify::TrustInputs& trust) {
  if (!o.CheckpointOut.empty())
    return veskverify::AdvanceContinuityFiles(o.Earlier, o.Later, trust);
  // The result is wrapped with no checkpoint, and that empty optional is what makes runContinuity
  // skip its writing step.
  auto r = veskverify::VerifyContinuityFiles(o.Earlier, o.Later, trust);
  if (!r) return r.error();
  return veskverify::ContinuityAdvance{std::move(*r), std::nullopt};
}

int runContinuity(const std::vector<std::string>& args, const Streams& io) {
  // A parse error is reported before --help is looked at. Help and version in turn come before the
  // checks for required options, so they work without --earlier and --later.
  auto parsed =
      parseAuditOptions(args, withTrustOptions({"earlier", "later", "json", "checkpoint-out"}));
  if (!parsed) return continuityUsageError(io, parsed.error().message());
  const AuditOptions& o = *parsed;
  if (o.Help) return print(io, kContinuityHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  if (!o.Positional.empty()) {
    return continuityUsageError(io,
                                strf("unexpected positional argument %s", quote(o.Positional[0])));
  }
  if (o.Earlier.empty()) return continuityUsageError(io, "--earlier is required");
  if (o.Later.empty()) return continuityUsageError(io, "--later is required");
  // Replacing stays off until the path is shown to be the --earlier file. The path is checked
  // ahead of loading trust and comparing, so a name that cannot be used is refused before that
  // work starts.
  CheckpointOut out{o.CheckpointOut, false};
  if (!out.path.empty()) {
    struct stat there {};
    // lstat looks at the name itself, not at what a link points to, so a dangling link also counts
    // as something already there.
    if (::lstat(out.path.c_str(), &there) == 0) {
      // A symbolic link is turned down even when it leads to the --earlier file. The reverse is
      // accepted: --earlier may be a link and --checkpoint-out the real file behind it.
      if (!sameFile(out.path, o.Earlier) || S_ISLNK(there.st_mode)) {
        return continuityUsageError(
            io, strf("--checkpoint-out %s is already there and is not the --earlier checkpoint; "
                     "it is left as it is",
                     terminalSafe(out.path)));
      }
      // This shows only that both options name one file; whether that file is a checkpoint or an
      // export is not known until the comparison has read it.
      out.replace = true;
    }
  }
  auto trust = loadTrust(o);
  if (!trust) {
    complain(io, trust.error().Message);
    return kUsage;
  }
  // An export that cannot be read does not end up in this error branch: it is flagged in the
  // result as refused and judged with the rest.
  auto res = compareExports(o, *trust);
  if (!res) {
    // Both options name the same pipe, or the earlier checkpoint was not read or was refused.
    const veskverify::Error& e = res.error();
    // The message is fixed text, so it is right only as long as the Usage kind stands for the
    // shared pipe alone.
    if (e.Kind == veskverify::ErrorKind::Usage) {
      complain(io, "--earlier and --later name the same pipe");
      return kUsage;
    }
    return checkpointFailure(io, e);
  }
  const veskverify::ContinuityResult& r = res->Result;
  // A file at --checkpoint-out that is not the --earlier checkpoint is left as it is (status 2,
  // as when it was there before); one that could not be written is status 1.
  std::string writeErr;
  int writeStatus = kBroken;
  if (!out.path.empty() && res->Later) {
    res->Later->Tool = veskverify::VersionText("veskaudit");
    // The earlier side's kind is known only now. Without this test, an --earlier that is a full
    // export would be overwritten by the later export's checkpoint.
    if (out.replace && r.EarlierKind != veskverify::EarlierKind::Checkpoint) {
      writeErr = strf(
          "--checkpoint-out %s names the earlier export, not a checkpoint; it is "
          "left as it is",
          terminalSafe(out.path));
      writeStatus = kUsage;
    } else if (auto written = veskverify::WriteCheckpointFile(*res->Later, out.path, out.replace);
               !written) {
      writeErr = written.error().Message;
      // With replace off, a file that appeared at the path after the lstat check is reported this
      // way, and gets the same status as one found there at the start.
      if (written.error().Kind == veskverify::ErrorKind::OutputExists) writeStatus = kUsage;
    }
  }
  // The result is printed even when the checkpoint could not be written, and the write error is
  // complained of afterwards, so a failed write does not hide the verdict.
  std::string text = o.JSON ? veskverify::ContinuityJSON(r) : continuityReport(r);
  const int status = print(io, text, exitStatus(judgement(r)));
  if (writeErr.empty()) return status;
  complain(io, writeErr);
  // Broken continuity keeps its status whatever went wrong with the write. If continuity holds but
  // the write failed, the status is 1, or 2 when an existing file was left alone, although the
  // report says HOLDS.
  return status == kBroken ? kBroken : writeStatus;
}

// One export's facts as it states them; of an export that could not be read, only its path.
void exportLines(std::string& out, std::string_view which, const veskverify::ExportResult& r,
                 bool refused, std::string_view kind = "export") {
  line(out, std::string(which) + " " + std::string(kind), r.Path);
  // The remaining fields were never filled from a file here, so printing them would show defaults
  // as if the export had stated them.
  if (refused) {
    line(out, "  verdict", "FAIL (could not be read)");
    return;
  }
  line(out, "  tenant", r.TenantID);
  line(out, "  sequences",
       strf("%llu..%llu", static_cast<unsigned long long>(r.FirstSequence),
            static_cast<unsigned long long>(r.LastSequence)));
  line(
      out, "  head",
      strf("tree size %llu, root %s", static_cast<unsigned long long>(r.HeadTreeSize), r.HeadRoot));
  line(out, "  head signed_at", veskverify::FormatTime(r.HeadSignedAt));
  line(out, "  exported_at", veskverify::FormatTime(r.ExportedAt));
  line(out, "  verdict", veskverify::VerdictText(r.Verdict));
}

// The key both exports were held to and where it came from, in words.
std::string keyText(const veskverify::ContinuityResult& r) {
  // The earlier side's key comes first. Only a supplied key may be shown from the later side, when
  // the earlier has none; an embedded key has to come from the earlier side, so the later export's
  // own key is not offered in its place.
  std::string hex = r.Earlier.PublicKeyHex;
  if (r.KeySource == veskverify::KeySource::Supplied) {
    // Every export that was read was verified with the supplied key.
    if (hex.empty()) hex = r.Later.PublicKeyHex;
    return hex.empty() ? "supplied with --pubkey" : hex + " (supplied with --pubkey)";
  }
  if (hex.empty()) return "none resolved (to be taken from the earlier export)";
  return hex + " (taken from the earlier export)";
}

}  // namespace

std::string continuityReport(const veskverify::ContinuityResult& result) {
  std::string out;
  exportLines(out, "earlier", result.Earlier, result.EarlierRefused,
              veskverify::EarlierKindText(result.EarlierKind));
  exportLines(out, "later", result.Later, result.LaterRefused);
  line(out, "key", keyText(result));
  // The counts mean something only once entries were compared; otherwise the reason takes their
  // place, so that zeros are not read as a finding.
  if (result.Compared) {
    line(out, "common entries", std::to_string(result.CommonEntries));
    line(out, "removed entries", std::to_string(result.RemovedEntries));
    line(out, "appended entries", std::to_string(result.AppendedEntries));
  } else {
    line(out, "not compared", veskverify::NotComparedText(result.WhyNotCompared));
  }
  // Findings and warnings are listed under every judgement, including HOLDS.
  for (const auto& e : result.Errors) line(out, "finding", e);
  for (const auto& w : result.Warnings) line(out, "warning", w);
  switch (judgement(result)) {
    case Judgement::Holds:
      out += "continuity: HOLDS\n";
      break;
    case Judgement::Broken:
      out += "continuity: BROKEN\n";
      break;
    case Judgement::NotJudged:
      out += "continuity: NOT JUDGED\n";
      break;
  }
  return out;
}

int runAudit(const std::vector<std::string>& args, const Streams& io) {
  // A lone "--" ends the options: what follows is the command.
  const size_t at = !args.empty() && args[0] == "--" ? 1 : 0;
  // This guards both the read of args[at] and the iterator arithmetic below: a lone "--" gives at
  // = 1 with one argument, and stops here.
  if (args.size() <= at) return usageError(io, "a command is required");
  std::string_view first = args[at];
  // Help and version count as options only when no "--" came first; `-- --help` is reported as an
  // unknown command.
  if (at == 0 && (first == "-h" || first == "-help" || first == "--help" || first == "--h")) {
    return print(io, kTopHelp, kHolds);
  }
  if (at == 0 && (first == "-version" || first == "--version")) {
    return print(io, versionLine(), kHolds);
  }
  // Skips the "--", if there was one, and the command. For `-- continuity --help`, at is 1 and
  // rest holds just "--help", which the command still reads as an option.
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                      args.end());
  if (first == "continuity") return runContinuity(rest, io);
  if (first == "checkpoint") return runCheckpoint(rest, io);
  if (first == "show") return runShow(rest, io);
  if (first == "audit") return runAuditRun(rest, io);
  if (first == "witness-trust") return runWitnessTrust(rest, io);
  // The emptiness test must precede first[0], since an argument may be an empty string; that one
  // falls through to the unknown command message.
  if (at == 0 && !first.empty() && first[0] == '-') {
    return usageError(io, strf("option provided but not defined: %s", first));
  }
  return usageError(io, strf("unknown command %s", quote(first)));
}

// Runs the same dispatch on the process's standard streams; the overload above takes the streams
// from its caller.
int runAudit(const std::vector<std::string>& args) {
  return runAudit(args, standardStreams());
}

}  // namespace vesk
