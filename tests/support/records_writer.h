#pragma once
// Writers of record sidecars and disclosed evaluation directories for tests. Seals are computed
// here on their own (canonical arrays written by hand, SHA-256 and Ed25519 through OpenSSL), so
// that tests state cases, not bytes, and do not lean on the code they check.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/export.h"
#include "util/error.h"

namespace vesk::testing {

// An instant as written in the sidecar, and the same instant in UTC with "Z" as it is sealed
// (empty: the written text is already that form).
struct TimeText {
  std::string written;
  std::string utc;
};

using Field = std::variant<std::string, uint64_t, int64_t, bool, TimeText>;
using Fields = std::map<std::string, Field>;

// One sealed record as a test states it. Members are written in key order; extra members are
// raw JSON text written as they are and sealed by nothing.
struct RecordSpec {
  Fields intent;
  Fields decision;
  Fields record;  // policy_bundle_id, engine_version, sealed_at, evaluator_input, ...
  std::map<std::string, std::string> intentExtra, decisionExtra, recordExtra;
  // Stored seals that replace the computed ones, to state a record sealed some other way.
  std::optional<std::string> intentHash, decisionHash, recordHash;
  // Instead of the intent or decision object: raw JSON text written as it is.
  std::optional<std::string> intentRaw, decisionRaw;
};

// A complete, consistent record for tenant-acme at the given sequence (evaluator input and its
// digest included, allowed, tier 2, an amount).
RecordSpec defaultRecord(uint64_t sequence);

// The lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(std::string_view data);

// The three seals of a record, computed from its stated fields.
struct Seals {
  std::string intent, decision, record;
};
Seals sealsOf(const RecordSpec& r);

// The record object's JSON text, with the stored seals (computed unless overridden).
std::string recordJSON(const RecordSpec& r);
// The record seal the record object stores.
std::string storedRecordHash(const RecordSpec& r);

// Sidecar lines, without their LF.
std::string sidecarHeader(std::string_view logID, std::string_view tenant, uint64_t entryCount,
                          std::string_view binds = "vesk.export/v3");
std::string recordLine(const RecordSpec& r);
// A receipt for the record, naming its seal, intent, tenant and grant; extra members are
// raw JSON text.
std::string receiptLine(const RecordSpec& r, std::string_view grant = "",
                        const std::map<std::string, std::string>& extra = {});
// Lines joined with LF, with a final LF.
std::string joinLines(const std::vector<std::string>& lines);

// An export entry as the loader reads it, projected from a record (its tenant, sequence, seal,
// intent, actor, capability, tier, allowed, amount and sealed_at as occurred_at).
struct EntrySpec {
  std::string tenant, recordHash, intentID, actorID, capability, grantID, currency, occurredAt;
  uint64_t sequence = 0;
  int64_t tier = 0, amountMinor = 0;
  bool allowed = false;
  std::string tombstoneJSON;  // raw JSON of "tombstone", absent when empty
};
EntrySpec entryFor(const RecordSpec& r);
// The same entry as the export writer takes it (chain link and leaf still to be filled).
EntryView entryView(const EntrySpec& e);

// An export text in the shape the loader reads (header and entry lines, no signatures): for
// binding checks only, which load the export without verifying it.
std::string unsignedExport(std::string_view tenant, const std::vector<EntrySpec>& entries,
                           std::optional<uint64_t> declaredCount = std::nullopt,
                           std::string_view schema = "vesk.export/v3");

// The log identifier of a tenant.
std::string logIDOf(std::string_view tenant);

// Binds the sidecar recordsRaw to the export text as records mode binds it to an export that
// verified, the export's header and entries read by the export's line reader without verifying
// it (the unsigned exports above bind as signed ones would). Fails with the reader's load error,
// else as VerifyRecords does.
Expected<uint64_t> bindToExportText(std::string_view exportRaw, std::string_view recordsRaw);

// An Ed25519 key pair made with OpenSSL.
struct Ed25519Key {
  std::string privateKey;  // 32 bytes
  std::string publicKey;   // 32 bytes
  static Ed25519Key generate();
  static Ed25519Key fromSeed(std::string_view seed);
  std::string publicHex() const;
  std::string sign(std::string_view message) const;  // 64 bytes
};

// A disclosed evaluation directory's contents: file name to bytes, the manifest's extra
// (withheld) artifacts, and the key that signs the manifest.
struct EvaluationSpec {
  std::map<std::string, std::string> files;        // the 13 profile files
  std::map<std::string, std::string> withheld;     // names listed in the manifest only
  std::string provider = "vesk.local-provider/1";  // manifest provider
  std::string suiteVersion = "2024.05";
  std::optional<std::string> manifestOverride;    // written instead of the generated manifest
  std::optional<std::string> disclosureOverride;  // written instead of the generated statement
};

// A spec with placeholder run artifacts, the given export, sidecar and ledger key text, and
// withheld "src/main.go" and "logs/run.log".
EvaluationSpec evaluationSpec(std::string exportText, std::string sidecar, std::string ledgerKey);

// The manifest's JSON text for a spec: every profile file and withheld name with its digest.
std::string manifestJSON(const EvaluationSpec& spec);

// Writes the directory below dir: manifest, signature (lower-case hex, final LF), disclosure
// statement and every file.
void writeEvaluation(const std::string& dir, const EvaluationSpec& spec, const Ed25519Key& key);

}  // namespace vesk::testing
