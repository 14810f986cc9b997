/*
 * Turns a command's arguments into AuditOptions and holds the output helpers the commands share.
 * parseAuditOptions looks each option up in the kOptions table and stores its value through a
 * pointer to member, while the caller's list of accepted names decides which rows that command may
 * use. Strings are stored unchecked; loadTrust and parseDuration interpret some of them later. The
 * helpers that end a command return its exit status, so callers can return their result directly.
 */
#include "cli/audit_options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "cli/flags.h"
#include "util/text.h"
#include "veskverify/veskverify.h"

namespace vesk {

namespace {

// Exactly one of text and flag is set in a row. The parser tests flag and otherwise writes through
// text, so a row with neither would use a null member pointer.
struct OptionDef {
  // Written without dashes. Given keeps this view, so it must refer to a string literal or
  // something else that outlives the options.
  std::string_view name;
  std::string AuditOptions::*text;
  bool AuditOptions::*flag;
};

// The size must equal the number of rows: a larger one compiles, but adds rows with an empty name
// and two null pointers.
const std::array<OptionDef, 27> kOptions = {{
    {"allow-pre-anchor", nullptr, &AuditOptions::AllowPreAnchor},
    {"checkpoint-out", &AuditOptions::CheckpointOut, nullptr},
    {"earlier", &AuditOptions::Earlier, nullptr},
    {"export", &AuditOptions::Export, nullptr},
    {"force", nullptr, &AuditOptions::Force},
    {"json", nullptr, &AuditOptions::JSON},
    {"later", &AuditOptions::Later, nullptr},
    {"out", &AuditOptions::Out, nullptr},
    {"pubkey", &AuditOptions::Pubkey, nullptr},
    {"require-independent", nullptr, &AuditOptions::RequireIndependent},
    {"tsa-roots", &AuditOptions::TSARoots, nullptr},
    {"version", nullptr, &AuditOptions::Version},
    {"witness-trust", &AuditOptions::WitnessTrust, nullptr},
    {"help", nullptr, &AuditOptions::Help},
    {"state", &AuditOptions::State, nullptr},
    {"keys", &AuditOptions::Keys, nullptr},
    {"from", &AuditOptions::From, nullptr},
    {"records", &AuditOptions::Records, nullptr},
    {"lock-timeout", &AuditOptions::LockTimeout, nullptr},
    {"witness-key", &AuditOptions::WitnessKey, nullptr},
    {"witness-id", &AuditOptions::WitnessID, nullptr},
    {"key-holder", &AuditOptions::KeyHolder, nullptr},
    {"jobs", &AuditOptions::Jobs, nullptr},
    {"shard", &AuditOptions::Shard, nullptr},
    {"quiet", nullptr, &AuditOptions::Quiet},
    {"metrics", &AuditOptions::Metrics, nullptr},
    {"report", &AuditOptions::Report, nullptr},
}};

}  // namespace

std::vector<std::string_view> withTrustOptions(std::vector<std::string_view> names) {
  for (std::string_view t :
       {"pubkey", "tsa-roots", "witness-trust", "require-independent", "allow-pre-anchor"}) {
    names.push_back(t);
  }
  return names;
}

Expected<AuditOptions> parseAuditOptions(const std::vector<std::string>& args,
                                         const std::vector<std::string_view>& accepted,
                                         bool takesFile, bool takesFiles) {
  AuditOptions o;
  // Runs parallel to kOptions and is marked for string options only. A flag may be repeated, and
  // the last one counts: `--json --json=false` leaves JSON false.
  std::array<bool, kOptions.size()> seen{};
  size_t i = 0;
  bool fileTaken = false;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-" and an empty argument are too short to be options and count as plain arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      if (takesFiles) {
        o.Positional.emplace_back(arg);
        ++i;
        continue;
      }
      // Leaves the loop without advancing i, so this argument and all after it, options included,
      // end up in Positional.
      if (!takesFile || fileTaken) break;
      o.File = std::string(arg);
      fileTaken = true;
      ++i;
      continue;
    }
    if (arg == "--") {  // ends the options and is itself consumed
      ++i;
      break;
    }
    auto split = splitOptionArgument(arg);
    if (!split) return Error(strf("bad option syntax: %s", arg));
    ++i;
    // Rebuilds the option as typed but without its value: "-out=x" gives "-out" and "--out=x"
    // gives "--out".
    const std::string typed =
        std::string(arg.substr(0, arg[1] == '-' ? 2 : 1)) + std::string(split->name);
    std::string_view name = split->name == "h" ? "help" : split->name;
    std::optional<std::string_view> value = split->value;
    const OptionDef* def = nullptr;
    const bool always = name == "help" || name == "version";
    // An option that exists but belongs to another command leaves def null, and so gets the same
    // message as an unknown one.
    if (always || std::find(accepted.begin(), accepted.end(), name) != accepted.end()) {
      for (const auto& d : kOptions) {
        if (d.name == name) def = &d;
      }
    }
    if (!def) return Error(strf("option provided but not defined: %s", typed));
    if (def->flag) {
      bool set = true;
      // A flag's value must be joined with "=". In `--json false` the word false is a separate
      // plain argument.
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
      // The next argument is taken whatever it looks like: `--out --force` sets Out to "--force".
      value = args[i++];
    }
    bool& given = seen[static_cast<size_t>(def - kOptions.data())];
    if (given) return Error(strf("%s given more than once", typed));
    given = true;
    o.*(def->text) = std::string(*value);
    o.Given.push_back(def->name);
  }
  o.Positional.insert(o.Positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                      args.end());
  // Reached when the file follows a lone "--", as in `show -- -x.ckpt`.
  if (takesFile && !fileTaken && !o.Positional.empty()) {
    o.File = o.Positional.front();
    o.Positional.erase(o.Positional.begin());
  }
  return o;
}

bool AuditOptions::given(std::string_view name) const {
  return std::find(Given.begin(), Given.end(), name) != Given.end();
}

Expected<std::chrono::milliseconds> parseDuration(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string_view unit = text.substr(digits);
  // Scale 0 marks an unknown unit. "1500ms" gives 1500 * 1, "10m" gives 10 * 60000 = 600000
  // milliseconds.
  const int64_t scale = unit == "ms"                  ? 1
                        : unit.empty() || unit == "s" ? 1000
                        : unit == "m"                 ? 60 * 1000
                        : unit == "h"                 ? 60 * 60 * 1000
                                                      : 0;
  if (digits == 0 || scale == 0) {
    return Error("give a whole number of seconds, or a whole number with the unit ms, s, m or h");
  }
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (char c : text.substr(0, digits)) {
    // Tests before multiplying, since signed overflow is undefined: n * 10 + digit fits exactly
    // when n is at most (most - digit) / 10.
    if (n > (most - (c - '0')) / 10) return Error("too long");
    n = n * 10 + (c - '0');
  }
  if (n > most / scale) return Error("too long");
  return std::chrono::milliseconds(n * scale);
}

veskverify::Expected<veskverify::TrustInputs> loadTrust(const AuditOptions& o) {
  auto trust = veskverify::LoadTrustInputs({o.Pubkey, o.TSARoots, o.WitnessTrust});
  if (trust) {
    trust->RequireIndependent = o.RequireIndependent;
    trust->AllowPreAnchor = o.AllowPreAnchor;
  }
  return trust;
}

void complain(const Streams& io, std::string_view message) {
  std::string line = "veskaudit: ";
  line += message;
  line += '\n';
  (void)io.err(line);
}

int usageError(const Streams& io, std::string_view message, std::string_view hint) {
  complain(io, message);
  (void)io.err(hint);
  return kUsage;
}

int checkpointFailure(const Streams& io, const veskverify::Error& e) {
  complain(io, e.Message);
  return e.Kind == veskverify::ErrorKind::CheckpointUnreadable ? kNotJudged : kUsage;
}

// Only the value is escaped, so a label must be the program's own text.
void line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ": ";
  out += terminalSafe(value);
  out += '\n';
}

std::string versionLine() {
  return veskverify::VersionText("veskaudit") + "\n";
}

// The given status is returned only if the write succeeds; a failed write replaces it with
// kBroken.
int print(const Streams& io, std::string_view text, int status) {
  if (auto err = io.out(text)) {
    complain(io, err->message());
    return kBroken;
  }
  return status;
}

}  // namespace vesk
