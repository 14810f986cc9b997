#pragma once
// Runs the real veskverify on an export and the trust files next to it, and reads back the
// result record it prints.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attestation/x509.h"
#include "hash/digest.h"
#include "json/value.h"
#include "model/head.h"
#include "support/export_writer.h"
#include "support/process.h"
#include "support/tsa.h"

namespace vesk::testing {

struct ExportOutcome {
  int status = -1;
  json::Value result;
  std::vector<std::string> errors, warnings;
  std::string verdict;

  // An integer or boolean member of the result as its JSON text ("3", "true").
  std::string member(const std::string& name) const {
    const json::Value* v = result.find(name);
    if (!v) return "";
    if (v->kind == json::Kind::Bool) return v->boolean ? "true" : "false";
    return v->text;
  }
};

inline std::vector<std::string> jsonTexts(const json::Value* list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& v : list->items) out.push_back(v.text);
  }
  return out;
}

// Writes the export as export.jsonl and every other file under its name, runs
// `veskverify --export export.jsonl --json` with args appended, and parses what it prints.
inline ExportOutcome runExport(const ExportFile& exp,
                               const std::map<std::string, std::string>& files = {},
                               const std::vector<std::string>& args = {}) {
  TempDir dir;
  dir.write("export.jsonl", writeExport(exp));
  for (const auto& [name, content] : files) dir.write(name, content);
  std::vector<std::string> all = {"--export", "export.jsonl", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult run = runVeskverify(all, dir.path().string());
  ExportOutcome o;
  o.status = run.status;
  auto parsed = json::parse(run.out);
  EXPECT_TRUE(parsed.ok()) << run.out << run.err;
  if (!parsed) return o;
  o.result = *parsed;
  o.errors = jsonTexts(o.result.find("errors"));
  o.warnings = jsonTexts(o.result.find("warnings"));
  if (auto v = o.result.find("verdict")) o.verdict = v->text;
  return o;
}

// Closing warnings of the result record.
inline const std::string kEmbeddedKeyWarning =
    "no public key was supplied; the export was verified against the key embedded in it, which "
    "proves internal consistency only";
inline const std::string kZeroWitnessesWarning =
    "zero independent witnesses: VESK alone holds the only signature over this history";
inline const std::string kNoopWarning =
    "every external timestamp is a noop placeholder: no third party attested to these heads";
inline const std::string kNoRootsWarning =
    "no TSA trust roots were supplied; timestamps were not counted as independent";
inline const std::string kNoTokenVerifiedWarning =
    "no timestamp token verified against the supplied TSA roots";
inline const std::string kRequestedError =
    "independent verification was requested and this export has zero independent witnesses and "
    "zero independent timestamps; an unkeyed head commitment is not an external witness";

// An anchor over head whose timestamp is a real response of tsa over the SHA-256 of the head's
// signed payload, recording the response's generation time (to the microsecond) as its time.
inline AnchorView stampedAnchor(const TreeHead& head, const TestTSA& tsa,
                                const StampOptions& so = {}) {
  AnchorView a;
  a.Head = head;
  a.KeyID = "log-key-1";
  a.Algorithm = "ed25519";
  std::string payload = HeadPayload(head);
  TimestampView ts;
  ts.Authority = "test TSA";
  ts.Digest = hash::SHA256Hex(payload);
  ts.TimeAt = Time{so.genTime, static_cast<int32_t>(so.genTimeMicros * 1000), 0};
  ts.Token = stampResponse(tsa, digestOf(EVP_sha256(), asBytes(payload)), so);
  a.Timestamp = ts;
  return a;
}

}  // namespace vesk::testing
