// What surrounds the audit of one export: the trust inputs of a run with their digests, the order
// in which a run judges its exports, and the records and summary it writes.
#include <algorithm>
#include <unordered_map>

#include "api/audit_parts.h"
#include "api/bridge.h"
#include "api/continuity_parts.h"
#include "hash/digest.h"
#include "intake/export_header.h"
#include "intake/files.h"
#include "intake/trust.h"
#include "json/writer.h"
#include "util/timepoint.h"
#include "veskverify/audit.h"

namespace veskverify {

namespace {

// These names go out under the "schema" key of the record and of the summary, so that a reader can
// tell the two documents apart.
constexpr std::string_view kAuditSchema = "vesk.audit/1";
constexpr std::string_view kAuditSummarySchema = "vesk.audit-summary/1";

// For failures to read a trust file or to parse the tenant keys; ParseTrustInputs already returns
// public errors, which pass through as they are.
Error auditTrustError(const vesk::Error& e) {
  return vesk::api::publicError(ErrorKind::TrustInput, e);
}

// A trust file's bytes (at most the trust files' limit), and their digest.
vesk::Expected<std::string> readTrustFile(const std::string& path, std::string_view context,
                                          std::optional<std::string>& digest) {
  auto bytes = vesk::readWholeFile(path, vesk::kMaxTrustFileBytes);
  if (!bytes) return bytes.error().withContext(context);
  // The digest is taken of the very bytes handed back for parsing. Reading the file a second time
  // for it could record a digest of contents that were never used.
  digest = vesk::hash::SHA256Hex(*bytes);
  return bytes;
}

// A missing text becomes an explicit null, so the key just written still gets its value and the
// set of keys does not vary from record to record.
void writeOptionalText(vesk::json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void writeAuditedHead(vesk::json::Writer& w, const std::optional<AuditedHead>& head) {
  if (!head) {
    w.null();
    return;
  }
  w.beginObject();
  w.key("root").string(head->Root);
  w.key("signed_at").time(vesk::fromPublic(head->SignedAt));
  w.key("tree_size").unsignedInteger(head->TreeSize);
  w.endObject();
}

void writeTextList(vesk::json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const auto& t : texts) w.string(t);
  w.endArray();
}

// The witness's part of a record, keys in ascending order; null for an audit without a witness.
void writeWitness(vesk::json::Writer& w, const std::optional<AuditWitnessRecord>& witness) {
  if (!witness) {
    w.null();
    return;
  }
  w.beginObject();
  w.key("anchor_file");
  writeOptionalText(w, witness->AnchorFile);
  w.key("checkpoint_after");
  writeAuditedHead(w, witness->CheckpointAfter);
  w.key("checkpoint_before");
  writeAuditedHead(w, witness->CheckpointBefore);
  w.key("errors");
  writeTextList(w, witness->Errors);
  w.key("id").string(witness->ID);
  w.key("outcome").string(WitnessOutcomeText(witness->Outcome));
  w.key("status").integer(WitnessOutcomeStatus(witness->Outcome));
  w.endObject();
}

// The count of each witness outcome, keys in ascending order; null for a run without a witness.
void writeWitnessCounts(vesk::json::Writer& w, const AuditSummary& s) {
  // Null tells a run without a witness from one whose witness outcomes are merely zero: once
  // anything was witnessed, every outcome gets its key, zero counts included.
  if (s.Witnessed == 0) {
    w.null();
    return;
  }
  // Sorts a copy by text, because the keys are the texts and the order of the constant need not
  // match theirs.
  std::array<WitnessOutcome, kWitnessOutcomes.size()> sorted = kWitnessOutcomes;
  std::sort(sorted.begin(), sorted.end(), [](WitnessOutcome a, WitnessOutcome b) {
    return WitnessOutcomeText(a) < WitnessOutcomeText(b);
  });
  w.beginObject();
  for (WitnessOutcome o : sorted) w.key(WitnessOutcomeText(o)).unsignedInteger(s.count(o));
  w.endObject();
}

}  // namespace

// An empty path means the input was not given: its digest stays unset and the record shows null
// for it. The first failure returns at once, and what was loaded until then is dropped with it.
Expected<AuditTrust> LoadAuditTrust(const AuditTrustFiles& files) {
  // In the order of the options; each file is opened only after the inputs before it loaded.
  AuditTrust out;
  if (!files.Keys.empty()) {
    auto bytes = readTrustFile(files.Keys, "read keys", out.KeysSHA256);
    if (!bytes) return auditTrustError(bytes.error());
    auto keys = vesk::parseTenantKeys(*bytes);
    if (!keys) return auditTrustError(keys.error());
    out.TenantKeys.emplace(keys->begin(), keys->end());
    out.KeysName = files.Keys;
  }
  // The same readings and messages as LoadTrustInputs, of the bytes whose digests are kept.
  if (!files.TSARoots.empty()) {
    auto bytes = readTrustFile(files.TSARoots, "read TSA roots", out.TSARootsSHA256);
    if (!bytes) return auditTrustError(bytes.error());
    // Only the slot of this input is filled, so an error here concerns the TSA roots alone, and
    // only the roots are taken from the result.
    auto roots = ParseTrustInputs(TrustData{std::nullopt, std::move(*bytes), std::nullopt});
    if (!roots) return roots.error();
    out.Trust.TSARoots = roots->TSARoots;
  }
  if (!files.WitnessTrust.empty()) {
    auto bytes = readTrustFile(files.WitnessTrust, "read witness trust", out.WitnessTrustSHA256);
    if (!bytes) return auditTrustError(bytes.error());
    auto witnesses = ParseTrustInputs(TrustData{std::nullopt, std::nullopt, std::move(*bytes)});
    if (!witnesses) return witnesses.error();
    out.Trust.WitnessKeys = std::move(witnesses->WitnessKeys);
  }
  return out;
}

std::vector<std::vector<size_t>> PlanAudit(const std::vector<std::string>& paths) {
  return vesk::api::planExports(paths).Groups;
}

}  // namespace veskverify

namespace vesk::api {

// Groups exports by tenant, in the order in which tenants first appear. RunAudits gives each group
// to a single thread, so one tenant's exports are judged oldest head first while different tenants
// go in parallel. With paths of tenants A, unreadable, A, B the groups are {0,2}, {1} and {3},
// before sorting.
ExportPlan planExports(const std::vector<std::string>& paths) {
  struct Place {
    vesk::Time signedAt;
    uint64_t treeSize = 0;
  };
  ExportPlan plan;
  // Sized up front so that Tenants is indexed like the paths; an export whose header cannot be
  // read keeps its nullopt.
  plan.Tenants.resize(paths.size());
  std::vector<std::vector<size_t>>& groups = plan.Groups;
  std::vector<Place> places(paths.size());
  std::unordered_map<std::string, size_t> groupOf;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto header = vesk::peekExportHeader(paths[i]);
    if (!header) {
      // An unreadable header is no error here: the export gets a group of its own and is still
      // judged. Its default place is never compared, as the group has one member.
      groups.push_back({i});
      continue;
    }
    plan.Tenants[i] = header->TenantID;
    places[i] = Place{header->Head.SignedAt, header->Head.TreeSize};
    // The size before the append is the index the new group will have. For a tenant seen earlier
    // try_emplace leaves the stored index alone, and no group is added.
    auto [at, added] = groupOf.try_emplace(header->TenantID, groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
      // Equal instants fall back to the tree size: of two heads signed at the same moment with 120
      // and 80 entries, the one with 80 goes first. When both are equal, the stable sort keeps the
      // order named.
      if (auto c = places[a].signedAt.compareInstant(places[b].signedAt); c != 0) return c < 0;
      return places[a].treeSize < places[b].treeSize;
    });
  }
  return plan;
}

}  // namespace vesk::api

namespace veskverify {

// Keys come out in ascending order only because the calls below are made in that order; a new
// field has to be inserted at its sorted place.
std::string AuditRecordJSON(const AuditRecord& r) {
  vesk::json::Writer w(0);
  w.beginObject();
  w.key("checked_at").time(vesk::fromPublic(r.CheckedAt).utc());
  w.key("checkpoint_after");
  writeAuditedHead(w, r.CheckpointAfter);
  w.key("checkpoint_before");
  writeAuditedHead(w, r.CheckpointBefore);
  w.key("continuity");
  if (r.Continuity) {
    vesk::api::writeContinuity(w, *r.Continuity);
  } else {
    w.null();
  }
  // The anchor line the witness countersigned, ready to append to the export.
  w.key("cosigned");
  // Null both for an audit without a witness and for a witness that left no anchor line; the
  // "witness" key further down tells the two apart.
  writeOptionalText(w, r.Witness ? r.Witness->AnchorLine : std::nullopt);
  w.key("errors");
  writeTextList(w, r.Errors);
  w.key("evidence");
  writeOptionalText(w, r.Evidence);
  w.key("key_sha256");
  writeOptionalText(w, r.KeySHA256);
  w.key("key_source");
  // No key source is written as null, not as a text, and the verdict below is treated the same
  // way.
  if (r.KeySource == AuditKeySource::None) {
    w.null();
  } else {
    w.string(AuditKeySourceText(r.KeySource));
  }
  w.key("ok").boolean(r.OK());
  w.key("outcome").string(AuditOutcomeText(r.Outcome));
  w.key("path").string(r.Path);
  w.key("schema").string(kAuditSchema);
  w.key("sha256");
  writeOptionalText(w, r.SHA256);
  w.key("size");
  if (r.Size) {
    w.unsignedInteger(*r.Size);
  } else {
    w.null();
  }
  w.key("status").integer(r.Status());
  w.key("tenant_id");
  writeOptionalText(w, r.TenantID);
  w.key("tool").string(r.Tool);
  // Digests of the trust inputs, not their paths, so the record ties the audit to exact contents
  // even if a file is later replaced.
  w.key("trust").beginObject();
  w.key("keys");
  writeOptionalText(w, r.KeysSHA256);
  w.key("tsa_roots");
  writeOptionalText(w, r.TSARootsSHA256);
  w.key("witness_trust");
  writeOptionalText(w, r.WitnessTrustSHA256);
  w.endObject();
  w.key("verdict");
  if (r.Verdict == Verdict::None) {
    w.null();
  } else {
    w.string(VerdictText(r.Verdict));
  }
  w.key("warnings");
  writeTextList(w, r.Warnings);
  w.key("witness");
  writeWitness(w, r.Witness);
  w.endObject();
  return w.take() + "\n";
}

std::string AuditSummaryJSON(const AuditSummary& s) {
  // The outcomes' texts in ascending order, as the counts' keys go.
  std::array<AuditOutcome, kAuditOutcomes.size()> sorted = kAuditOutcomes;
  std::sort(sorted.begin(), sorted.end(), [](AuditOutcome a, AuditOutcome b) {
    return AuditOutcomeText(a) < AuditOutcomeText(b);
  });
  vesk::json::Writer w(0);
  w.beginObject();
  w.key("counts").beginObject();
  // The count for other shards is not an outcome of its own, so it is slipped in by hand just
  // before "state_refused". The keys come out as broken, failed, first, holds, not_judged,
  // other_shard, state_refused; a new outcome whose text sorts between the last two would land
  // ahead of "other_shard" and break the order.
  for (AuditOutcome o : sorted) {
    // "other_shard" sorts between "not_judged" and "state_refused".
    if (o == AuditOutcome::StateRefused) w.key("other_shard").unsignedInteger(s.OtherShard);
    w.key(AuditOutcomeText(o)).unsignedInteger(s.count(o));
  }
  w.endObject();
  w.key("exports").unsignedInteger(s.Exports);
  w.key("schema").string(kAuditSummarySchema);
  w.key("status").integer(s.Status());
  w.key("witness");
  writeWitnessCounts(w, s);
  w.endObject();
  return w.take() + "\n";
}

}  // namespace veskverify
