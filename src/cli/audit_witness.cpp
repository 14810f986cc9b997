// The auditor as a witness on the command line: the witness an audit acts as, the line each
// record gives it, and the witness-trust command.
#include <string_view>

#include "cli/audit.h"
#include "cli/audit_options.h"
#include "util/text.h"

namespace vesk {

namespace {

constexpr std::string_view kWitnessTrustHelp =
    "Usage: veskaudit witness-trust --witness-key KEY.pem --witness-id ID\n"
    "       veskaudit witness-trust --help | --version\n"
    "\n"
    "Prints the witness trust file (the JSON object `veskverify --witness-trust` reads) that a\n"
    "third party needs to count the countersignatures `veskaudit audit --witness-key KEY.pem\n"
    "--witness-id ID` makes as independent: ID mapped to the key's public key. Hand it over a\n"
    "channel of its own, not inside an export. The private key is never printed.\n"
    "\n"
    "Options (one or two dashes; a value joined by \"=\" or as the next argument):\n"
    "  --witness-key FILE      the witness's Ed25519 private key, PEM PKCS#8 and unencrypted\n"
    "                          (`openssl genpkey -algorithm ed25519`), a file of your own that\n"
    "                          group and others cannot reach (mode 0600)\n"
    "  --witness-id ID         the witness's id, as the witness trust file names it\n"
    "\n"
    "Exit status: 0 printed; 1 the output could not be written; 2 a usage error, or the key\n"
    "cannot be read or is refused.\n"
    "\n"
    "Example:\n"
    "  veskaudit witness-trust --witness-key witness.pem --witness-id auditor-1 > trust.json\n";

}  // namespace

// The key path and the id decide the result together. Both empty gives a successful Expected
// holding an empty optional, meaning that no witness was asked for; one without the other is a
// usage error; both present load the witness. A caller therefore checks the Expected for failure
// first and the optional for presence second.
veskverify::Expected<std::optional<veskverify::AuditWitness>> auditWitness(
    const std::string& keyPath, const std::string& id, const std::string& keyHolder) {
  using Witness = std::optional<veskverify::AuditWitness>;
  if (keyPath.empty() && id.empty()) {
    // This branch returns no witness, so without the check a holder given alone would be dropped
    // silently.
    if (!keyHolder.empty()) {
      return veskverify::Error{veskverify::ErrorKind::Usage,
                               "--key-holder needs --witness-key and --witness-id"};
    }
    return Witness();
  }
  // The case of both being empty has returned above, so this matches exactly one missing.
  if (keyPath.empty() || id.empty()) {
    return veskverify::Error{veskverify::ErrorKind::Usage,
                             "--witness-key and --witness-id go together"};
  }
  auto witness = veskverify::LoadAuditWitness(keyPath, id, keyHolder);
  if (!witness) return witness.error();
  return Witness(std::move(*witness));
}

// Gives an empty string for a record without a witness entry. For tenant "acme", path "a.jsonl"
// and anchor file "w.log", a countersigned record gets the label "countersigned" and the text
// "tenant acme, a.jsonl: anchor line in w.log"; without a tenant the text starts at the path.
std::string witnessLine(const veskverify::AuditRecord& r) {
  if (!r.Witness) return "";
  const veskverify::AuditWitnessRecord& w = *r.Witness;
  std::string who = r.TenantID ? "tenant " + *r.TenantID + ", " + r.Path : r.Path;
  std::string label = "countersigned";
  if (w.Outcome == veskverify::WitnessOutcome::Countersigned) {
    if (w.AnchorFile) who += ": anchor line in " + *w.AnchorFile;
  } else {
    label = strf("not countersigned (%s)", veskverify::WitnessOutcomeText(w.Outcome));
    // Just the first error goes on the line, and an outcome without errors ends at the path.
    if (!w.Errors.empty()) who += ": " + w.Errors.front();
  }
  std::string out;
  line(out, label, who);
  return out;
}

int runWitnessTrust(const std::vector<std::string>& args, const Streams& io) {
  auto parsed = parseAuditOptions(args, {"witness-key", "witness-id"});
  auto hint = "Run `veskaudit witness-trust --help` for usage.\n";
  if (!parsed) return usageError(io, parsed.error().message(), hint);
  const AuditOptions& o = *parsed;
  // Help and version are answered before the argument checks, so both work without a key or an id,
  // and help wins when both are given.
  if (o.Help) return print(io, kWitnessTrustHelp, kHolds);
  if (o.Version) return print(io, versionLine(), kHolds);
  if (!o.File.empty() || !o.Positional.empty()) {
    return usageError(
        io, strf("unexpected argument %s", quote(o.Positional.empty() ? o.File : o.Positional[0])),
        hint);
  }
  if (o.WitnessKey.empty() || o.WitnessID.empty()) {
    return usageError(io, "--witness-key and --witness-id are required", hint);
  }
  // The holder stays empty because the trust file maps an id to a public key. Loading comes before
  // any printing, so a refused key leaves no trust file text behind.
  auto witness = veskverify::LoadAuditWitness(o.WitnessKey, o.WitnessID, "");
  if (!witness) {
    complain(io, terminalSafe(witness.error().Message));
    return kUsage;
  }
  return print(io, veskverify::WitnessTrustJSON(*witness), kHolds);
}

}  // namespace vesk
