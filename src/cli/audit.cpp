#include "cli/audit.h"

#include <array>
#include <optional>
#include <string_view>

#include "cli/flags.h"
#include "util/text.h"

namespace vesk {

namespace {

constexpr std::string_view kTopHelp =
    "Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl [options]\n"
    "       veskaudit --help | --version\n"
    "\n"
    "Checks across exports of one audit log.\n"
    "\n"
    "Commands:\n"
    "  continuity  prove that a later export extends an earlier one: same tenant and log key,\n"
    "              no entry rewritten, nothing truncated, every removal under a tombstone and no\n"
    "              new tombstone dated before the earlier head, nothing inserted into history\n"
    "\n"
    "Run `veskaudit continuity --help` for the options.\n"
    "\n"
    "Exit status: 0 every judgement holds; 1 evidence against the log (a finding, or an export\n"
    "that was read and does not verify); 2 usage error, or a trust input unreadable or refused;\n"
    "3 an export could not be opened, read or admitted, and nothing else was found.\n"
    "\n"
    "Example:\n"
    "  veskaudit continuity --earlier march.jsonl --later april.jsonl --pubkey log.pub\n";

constexpr std::string_view kContinuityHelp =
    "Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl [--pubkey K]\n"
    "         [--tsa-roots R] [--witness-trust W] [--require-independent]\n"
    "         [--allow-pre-anchor] [--json]\n"
    "       veskaudit continuity --help | --version\n"
    "\n"
    "Verifies both exports as `veskverify --export` does, then checks that the later one extends\n"
    "the earlier: the same tenant, a head signed no earlier, the same log key, every entry both\n"
    "hold unchanged, no shorter end, every entry removed since under a tombstone (as the later\n"
    "export's own verification requires), no tombstone added since that names an entry the\n"
    "earlier export held with a removal time before the earlier head was signed, and no entry\n"
    "added to the earlier export's history.\n"
    "\n"
    "Options (one or two dashes; a value joined by \"=\" or as the next argument; a lone \"--\"\n"
    "ends the options):\n"
    "  --earlier FILE          the export kept from before\n"
    "  --later FILE            the newer export of the same log\n"
    "  --pubkey FILE           Ed25519 public key file (hex or base64); without it the later\n"
    "                          export must carry the key the earlier one was verified with\n"
    "  --tsa-roots FILE        PEM bundle of TSA trust roots\n"
    "  --witness-trust FILE    JSON object mapping witness IDs to public keys\n"
    "  --require-independent   fail an export without an independently verified attestation\n"
    "  --allow-pre-anchor      accept a pre_anchor flag the head signature does not cover\n"
    "  --json                  print only the JSON result (vesk.continuity/1)\n"
    "\n"
    "Exit status: 0 continuity holds; 1 continuity broken, or an export was read and does not\n"
    "verify; 2 usage or trust input error, or both options name the same pipe; 3 an export\n"
    "could not be opened, read or admitted, and nothing else was found.\n"
    "\n"
    "Example:\n"
    "  veskaudit continuity --earlier march.jsonl --later april.jsonl --pubkey log.pub --json\n";

// The exit statuses of veskaudit, whatever the command. A run that has both evidence against
// the log and an input it could not judge exits kBroken: the evidence stands either way.
constexpr int kHolds = 0;      // every judgement holds (also help and version)
constexpr int kBroken = 1;     // a finding, an export read that does not verify, or a write error
constexpr int kUsage = 2;      // a usage error, or a trust input unreadable or refused
constexpr int kNotJudged = 3;  // an export could not be opened, read or admitted

struct ContinuityOptions {
  std::string Earlier;
  std::string Later;
  std::string Pubkey;
  std::string TSARoots;
  std::string WitnessTrust;
  bool RequireIndependent = false;
  bool AllowPreAnchor = false;
  bool JSON = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Positional;  // everything from the first non-option on
};

struct OptionDef {
  std::string_view name;
  std::string ContinuityOptions::*text;
  bool ContinuityOptions::*flag;
};

const std::array<OptionDef, 10> kOptions = {{
    {"allow-pre-anchor", nullptr, &ContinuityOptions::AllowPreAnchor},
    {"earlier", &ContinuityOptions::Earlier, nullptr},
    {"json", nullptr, &ContinuityOptions::JSON},
    {"later", &ContinuityOptions::Later, nullptr},
    {"pubkey", &ContinuityOptions::Pubkey, nullptr},
    {"require-independent", nullptr, &ContinuityOptions::RequireIndependent},
    {"tsa-roots", &ContinuityOptions::TSARoots, nullptr},
    {"version", nullptr, &ContinuityOptions::Version},
    {"witness-trust", &ContinuityOptions::WitnessTrust, nullptr},
    {"help", nullptr, &ContinuityOptions::Help},
}};

// The options of the continuity command, or the usage error. Options end at the first argument
// that is not one, or after a lone "--"; messages name an option with the dashes it was typed
// with.
Expected<ContinuityOptions> parseContinuity(const std::vector<std::string>& args) {
  ContinuityOptions o;
  std::array<bool, kOptions.size()> seen{};
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {  // ends the options and is itself consumed
      ++i;
      break;
    }
    auto split = splitOptionArgument(arg);
    if (!split) return Error(strf("bad option syntax: %s", arg));
    ++i;
    const std::string typed =
        std::string(arg.substr(0, arg[1] == '-' ? 2 : 1)) + std::string(split->name);
    std::string_view name = split->name == "h" ? "help" : split->name;
    std::optional<std::string_view> value = split->value;
    const OptionDef* def = nullptr;
    for (const auto& d : kOptions) {
      if (d.name == name) def = &d;
    }
    if (!def) return Error(strf("option provided but not defined: %s", typed));
    if (def->flag) {
      bool set = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) return Error(strf("invalid boolean value %s for %s", quote(*value), typed));
        set = *b;
      }
      o.*(def->flag) = set;
      continue;
    }
    if (!value) {
      if (i >= args.size()) return Error(strf("option needs an argument: %s", typed));
      value = args[i++];
    }
    bool& given = seen[static_cast<size_t>(def - kOptions.data())];
    if (given) return Error(strf("%s given more than once", typed));
    given = true;
    o.*(def->text) = std::string(*value);
  }
  o.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return o;
}

void complain(const Streams& io, std::string_view message) {
  std::string line = "veskaudit: ";
  line += message;
  line += '\n';
  (void)io.err(line);
}

// A usage error: the message, then where the usage is (`hint`), and status kUsage.
int usageError(const Streams& io, std::string_view message,
               std::string_view hint = "Run `veskaudit --help` for usage.\n") {
  complain(io, message);
  (void)io.err(hint);
  return kUsage;
}

int continuityUsageError(const Streams& io, std::string_view message) {
  return usageError(io, message, "Run `veskaudit continuity --help` for usage.\n");
}

std::string versionLine() {
  return veskverify::VersionText("veskaudit") + "\n";
}

// Writes text to standard output; a write error is status 1.
int print(const Streams& io, std::string_view text, int status) {
  if (auto err = io.out(text)) {
    complain(io, err->message());
    return kBroken;
  }
  return status;
}

// How a comparison came out: it holds; there is evidence against the log (a finding, or an export
// that was read and does not verify); or an export could not be read and nothing else was found.
enum class Judgement { Holds, Broken, NotJudged };

Judgement judgement(const veskverify::ContinuityResult& r) {
  if (r.Continuous) return Judgement::Holds;
  const bool readAndFailed =
      (!r.Earlier.OK && !r.EarlierRefused) || (!r.Later.OK && !r.LaterRefused);
  if ((r.EarlierRefused || r.LaterRefused) && !readAndFailed) return Judgement::NotJudged;
  return Judgement::Broken;
}

int exitStatus(Judgement j) {
  switch (j) {
    case Judgement::Holds:
      return kHolds;
    case Judgement::NotJudged:
      return kNotJudged;
    case Judgement::Broken:
      break;
  }
  return kBroken;
}

int runContinuity(const std::vector<std::string>& args, const Streams& io) {
  auto parsed = parseContinuity(args);
  if (!parsed) return continuityUsageError(io, parsed.error().message());
  const ContinuityOptions& o = *parsed;
  if (o.Help) return print(io, kContinuityHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  if (!o.Positional.empty()) {
    return continuityUsageError(io,
                                strf("unexpected positional argument %s", quote(o.Positional[0])));
  }
  if (o.Earlier.empty()) return continuityUsageError(io, "--earlier is required");
  if (o.Later.empty()) return continuityUsageError(io, "--later is required");
  auto trust = veskverify::LoadTrustInputs({o.Pubkey, o.TSARoots, o.WitnessTrust});
  if (!trust) {
    complain(io, trust.error().Message);
    return kUsage;
  }
  trust->RequireIndependent = o.RequireIndependent;
  trust->AllowPreAnchor = o.AllowPreAnchor;
  auto res = veskverify::VerifyContinuityFiles(o.Earlier, o.Later, *trust);
  // The one way the comparison fails: both options name the same pipe.
  if (!res) {
    complain(io, "--earlier and --later name the same pipe");
    return kUsage;
  }
  std::string text = o.JSON ? veskverify::ContinuityJSON(*res) : continuityReport(*res);
  return print(io, text, exitStatus(judgement(*res)));
}

void line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ": ";
  out += terminalSafe(value);
  out += '\n';
}

// One export's facts as it states them; of an export that could not be read, only its path.
void exportLines(std::string& out, std::string_view which, const veskverify::ExportResult& r,
                 bool refused) {
  line(out, std::string(which) + " export", r.Path);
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
  exportLines(out, "earlier", result.Earlier, result.EarlierRefused);
  exportLines(out, "later", result.Later, result.LaterRefused);
  line(out, "key", keyText(result));
  if (result.Compared) {
    line(out, "common entries", std::to_string(result.CommonEntries));
    line(out, "removed entries", std::to_string(result.RemovedEntries));
    line(out, "appended entries", std::to_string(result.AppendedEntries));
  } else {
    line(out, "not compared", veskverify::NotComparedText(result.WhyNotCompared));
  }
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
  if (args.size() <= at) return usageError(io, "a command is required");
  std::string_view first = args[at];
  if (at == 0 && (first == "-h" || first == "-help" || first == "--help" || first == "--h")) {
    return print(io, kTopHelp, kHolds);
  }
  if (at == 0 && (first == "-version" || first == "--version")) {
    return print(io, versionLine(), kHolds);
  }
  if (first == "continuity") {
    return runContinuity(
        std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()),
        io);
  }
  if (at == 0 && !first.empty() && first[0] == '-') {
    return usageError(io, strf("option provided but not defined: %s", first));
  }
  return usageError(io, strf("unknown command %s", quote(first)));
}

int runAudit(const std::vector<std::string>& args) {
  return runAudit(args, standardStreams());
}

}  // namespace vesk
