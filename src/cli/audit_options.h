#pragma once
// What the veskaudit commands share: their options, exit statuses and messages.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"
#include "util/error.h"
#include "veskverify/veskverify.h"

namespace vesk {

// The exit statuses of veskaudit, whatever the command. A run that has both evidence against
// the log and an input it could not judge exits kBroken: the evidence stands either way.
inline constexpr int kHolds = 0;   // every judgement holds (also help and version)
inline constexpr int kBroken = 1;  // a finding, an export read that does not verify, a write error
inline constexpr int kUsage = 2;   // a usage error, a trust input or checkpoint refused
inline constexpr int kNotJudged = 3;  // an export or checkpoint could not be opened or read

// Every option of every command; each command accepts some of them.
struct AuditOptions {
  std::string Earlier;
  std::string Later;
  std::string CheckpointOut;
  std::string Export;
  std::string Out;
  std::string Pubkey;
  std::string TSARoots;
  std::string WitnessTrust;
  std::string State;
  std::string Keys;
  std::string From;
  std::string Records;
  std::string LockTimeout;
  std::string WitnessKey;
  std::string WitnessID;
  std::string KeyHolder;
  std::string Jobs;
  std::string Shard;
  std::string Metrics;
  std::string Report;
  bool Quiet = false;
  bool Force = false;
  bool RequireIndependent = false;
  bool AllowPreAnchor = false;
  bool JSON = false;
  bool Help = false;
  bool Version = false;
  std::string File;                     // the one file a command names without an option
  std::vector<std::string> Positional;  // arguments not taken
  std::vector<std::string_view> Given;  // the names of the string options given, even empty

  bool given(std::string_view name) const;
};

// The names given, and those of the trust inputs' options, which the commands that verify an
// export accept.
std::vector<std::string_view> withTrustOptions(std::vector<std::string_view> names);

// Parses a command's arguments, accepting the options named in `accepted` (and help and version).
// Options end at the first argument that is not one, or after a lone "--"; a command that
// takesFile takes its first such argument as File and goes on reading options after it; one that
// takesFiles takes every such argument (up to a lone "--", and all after it) as Positional, and
// reads options between them. Messages name an option with the dashes it was typed with.
Expected<AuditOptions> parseAuditOptions(const std::vector<std::string>& args,
                                         const std::vector<std::string_view>& accepted,
                                         bool takesFile = false, bool takesFiles = false);

// A duration as --lock-timeout takes it: a whole number of seconds, or a whole number followed by
// the unit ms, s, m or h ("90", "1500ms", "10m", "1h"; "0" is none). Fails for any other text
// (no sign, fraction, space or other unit), and for a duration of more milliseconds than a signed
// 64-bit count holds.
Expected<std::chrono::milliseconds> parseDuration(std::string_view text);

// The trust inputs the options name, in the verifier's order, with the two booleans.
veskverify::Expected<veskverify::TrustInputs> loadTrust(const AuditOptions& o);

// Writes "veskaudit: <message>" and a newline to standard error.
void complain(const Streams& io, std::string_view message);

// A usage error: the message, then where the usage is (`hint`), and status kUsage.
int usageError(const Streams& io, std::string_view message,
               std::string_view hint = "Run `veskaudit --help` for usage.\n");

// The status of a checkpoint that could not be read (kNotJudged) or was refused (kUsage), after
// saying why.
int checkpointFailure(const Streams& io, const veskverify::Error& e);

// Appends "label: value" and a newline, the value escaped so that it cannot start a line of its
// own.
void line(std::string& out, std::string_view label, std::string_view value);

// The version line of veskaudit, with a newline.
std::string versionLine();

// Writes text to standard output; a write error is status 1.
int print(const Streams& io, std::string_view text, int status);

}  // namespace vesk
