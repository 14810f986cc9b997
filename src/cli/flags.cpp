/*
 * Turns the argument list into an Options value, driven by one table that also produces the usage
 * text. parseOptions splits each argument, looks its name up in the table and stores the value
 * through the row's member pointer. It stops at the first failure or help request and returns the
 * text to show, printing nothing itself.
 */
#include "cli/flags.h"

#include <array>
#include <optional>
#include <string_view>

#include "util/text.h"

namespace vesk {

namespace {

// One option: a string option has `text`, a boolean one `flag`.
struct OptionDef {
  std::string_view name;
  // Each row sets exactly one of the two member pointers. That choice decides whether parseOptions
  // demands a value and whether usageText prints " string" after the name.
  std::string Options::*text;
  bool Options::*flag;
  std::string_view help;
};

// In ascending order of name, the order of the usage text.
const std::array<OptionDef, 10> kOptions = {{
    {"allow-pre-anchor", nullptr, &Options::AllowPreAnchor,
     "accept an export that declares pre_anchor when the head signature does not cover that "
     "flag"},
    {"evaluation", &Options::Evaluation, nullptr,
     "disclosed evaluation directory; authenticate artifacts, re-seal records and bind the v3 "
     "export"},
    {"export", &Options::Export, nullptr, "exported JSONL log to verify"},
    {"json", nullptr, &Options::JSON, "print only the machine-readable JSON summary"},
    {"pubkey", &Options::Pubkey, nullptr,
     "Ed25519 public key file (hex or base64); omit to use the key embedded in the export"},
    {"records", &Options::Records, nullptr,
     "current record/2 sidecar to re-seal and bind to --export (see RECORDS.md)"},
    {"require-independent", nullptr, &Options::RequireIndependent,
     "require a countersignature or timestamp verified against supplied witness keys or TSA "
     "roots"},
    {"tsa-roots", &Options::TSARoots, nullptr,
     "PEM bundle of TSA trust roots; without this, timestamps are checked but independence is "
     "not claimed"},
    {"version", nullptr, &Options::Version,
     "print verifier release, source revision and supported export schema"},
    {"witness-trust", &Options::WitnessTrust, nullptr,
     "JSON object mapping trusted witness IDs to hex/base64 public keys obtained independently "
     "of the export"},
}};

// The match is exact and case-sensitive. The result points into kOptions, which parseOptions
// relies on when it computes a row index from it.
const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

// Starts from a fresh ParsedOptions, so options stored before the failure are not returned.
ParsedOptions failed(std::string message) {
  ParsedOptions p;
  p.outcome = ParseOutcome::Failed;
  p.diagnostics = std::move(message) + "\n" + usageText();
  return p;
}

}  // namespace

std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return std::nullopt;
}

std::optional<OptionArgument> splitOptionArgument(std::string_view arg) {
  // Reading arg[1] needs at least two characters, which parseOptions checks first. The returned
  // views point into arg's text and must not outlive it.
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return std::nullopt;
  OptionArgument out{name, std::nullopt};
  // The first "=" splits, so "-export=a=b" has the value "a=b". "-export=" has an empty value
  // rather than none, so the next argument is not consumed for it.
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    out.value = name.substr(eq + 1);
    out.name = name.substr(0, eq);
  }
  return out;
}

std::string usageText() {
  std::string out = "Usage of veskverify:\n";
  for (const auto& def : kOptions) {
    out += "  -";
    out += def.name;
    if (def.text) out += " string";
    out += "\n    \t";
    out += def.help;
    out += "\n";
  }
  return out;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions p;
  std::array<bool, kOptions.size()> seen{};
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be an option, so it ends parsing and becomes the first positional
    // argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {  // ends the options and is itself consumed
      ++i;
      break;
    }
    auto split = splitOptionArgument(arg);
    if (!split) return failed(strf("bad flag syntax: %s", args[i]));
    ++i;
    std::string_view name = split->name;
    std::optional<std::string_view> value = split->value;
    const OptionDef* def = findOption(name);
    if (!def) {
      // Help has no table row, so it is recognised only after the lookup misses, and a joined
      // value is ignored.
      if (name == "help" || name == "h") {
        p.outcome = ParseOutcome::Help;
        p.diagnostics = usageText();
        return p;
      }
      return failed(strf("flag provided but not defined: -%s", name));
    }
    if (def->flag) {
      bool set = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) {
          return failed(strf("invalid boolean value %s for -%s: parse error", quote(*value), name));
        }
        set = *b;
      }
      // Repeating a boolean is allowed: the last one wins, and it never reaches Repeated.
      p.options.*(def->flag) = set;
      continue;
    }
    if (!value) {
      if (i >= args.size()) {
        return failed(strf("flag needs an argument: -%s", name));
      }
      // The next argument is taken whatever it looks like: "-export -json" sets Export to "-json"
      // and leaves JSON false.
      value = args[i++];
    }
    // A second value must not quietly replace the first: a wrapper that adds its own option
    // could otherwise make the caller's go unheeded.
    bool& given = seen[static_cast<size_t>(def - kOptions.data())];
    // Parsing goes on after a repeat, so a later syntax error is reported instead. Otherwise run()
    // rejects the command by this name, even when both values are equal.
    if (given && p.options.Repeated.empty()) p.options.Repeated = std::string(name);
    given = true;
    p.options.*(def->text) = std::string(*value);
  }
  // i is the first argument not consumed, past a "--" if there was one; when all were consumed the
  // range is empty.
  p.options.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

}  // namespace vesk
