#pragma once
// The command's options: one or two leading dashes, string values joined by "=" or given as the
// next argument, booleans set by their bare name or joined ("-json=false"). Parsing stops at the
// first argument that is not an option, or after a lone "--".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Options {
  bool Version = false;
  std::string Records;
  std::string Export;
  std::string Evaluation;
  std::string Pubkey;
  std::string TSARoots;
  std::string WitnessTrust;
  bool RequireIndependent = false;
  bool AllowPreAnchor = false;
  bool JSON = false;
  std::vector<std::string> Positional;  // everything from the first non-option on
  // The first string option given more than once, in any spelling; empty when none was.
  std::string Repeated;
};

enum class ParseOutcome { Parsed, Help, Failed };

struct ParsedOptions {
  ParseOutcome outcome = ParseOutcome::Parsed;
  Options options;
  // What the parser says on standard error: for a failure its message and the usage text, for a
  // help request the usage text; empty otherwise.
  std::string diagnostics;
};

// One option argument ("-name", "--name", "-name=value", "--name=value") split into its name and
// its joined value; nullopt for bad syntax (no name, a third dash, "=" first). arg starts with
// "-" and is longer than one character; a lone "--" is the caller's to handle first.
struct OptionArgument {
  std::string_view name;
  std::optional<std::string_view> value;
};
std::optional<OptionArgument> splitOptionArgument(std::string_view arg);

// A boolean option's joined value: 1, t, T, true, TRUE, True and their false counterparts.
std::optional<bool> parseBool(std::string_view v);

// Parses the arguments that follow the program name.
ParsedOptions parseOptions(const std::vector<std::string>& args);

// "Usage of veskverify:" and every option with its help text, in ascending order of name.
std::string usageText();

}  // namespace vesk
