#include "evaluation/records.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "evaluation/intake.h"
#include "evaluation/wire.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/text.h"
#include "verifier/export.h"
#include "verifier/loader.h"

namespace vesk::evaluation {

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view el = path.substr(start, i - start);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

Expected<std::string> ReadRecordsFile(std::string_view path) {
  std::string abs(path);
  if (abs.empty() || abs[0] != '/') {
    std::string cwd;
    cwd.resize(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return osError("getwd", ".", errno);
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    abs = cwd + "/" + abs;
  }
  abs = cleanPath(abs);
  size_t slash = abs.rfind('/');
  std::string dir = slash == 0 ? "/" : abs.substr(0, slash);
  std::string name = abs.substr(slash + 1);
  if (name.empty()) name = "/";  // the file-system root itself: refused as unsafe
  return readRegular(dir, name);
}

namespace {

const FieldGroup kHeaderFields[2] = {
    {WireKind::S, "type schema binds log_id tenant_id"},
    {WireKind::U, "entry_count"},
};

const FieldGroup kReceiptFields[1] = {
    {WireKind::S,
     "record_hash intent_id tenant_id grant_id policy_bundle_hash "
     "input_hash engine_version"},
};

const std::string_view kReceiptKeys[] = {"record_hash",   "intent_id",          "tenant_id",
                                         "grant_id",      "policy_bundle_hash", "input_hash",
                                         "engine_version"};

Error lineError(size_t line, const Error& err) {
  return err.withContext(strf("sidecar line %zu", line));
}

// The value under "type" as a JSON string; an absent key decodes as empty
// input.
Expected<std::string> lineType(const RawMap& m) {
  auto it = m.find("type");
  auto v = json::parse(it == m.end() ? std::string_view() : std::string_view(it->second));
  if (!v) return v.error().withContext("sidecar line type");
  if (v->isNull()) return std::string();
  if (v->kind != json::Kind::String) {
    return Error("sidecar line type: cannot decode JSON " + std::string(json::kindName(v->kind)) +
                 " as string");
  }
  return std::move(v->text);
}

// The receipt's JSON object reduced to the seven keys it is checked on.
Expected<wireObject> readReceipt(std::string_view raw, uint64_t sequence) {
  const Error invalid("invalid receipt object");
  auto v = decodeStrict(raw);
  if (!v || v->isNull()) return invalid;
  RawMap all;
  if (decodeRawMap(*v, all)) return invalid;
  std::string kept = "{";
  for (std::string_view key : kReceiptKeys) {
    auto it = all.find(key);
    if (it == all.end()) continue;
    if (kept.size() > 1) kept += ',';
    json::appendString(kept, key);
    kept += ':';
    kept += it->second;
  }
  kept += '}';
  auto receipt = typedObject(kept, kReceiptFields);
  if (!receipt) return receipt.error();
  receipt->fields.insert_or_assign("sequence", WireValue(sequence));
  return receipt;
}

struct sidecarTables {
  std::unordered_map<std::string, sealedWire> records;
  std::unordered_map<std::string, wireObject> receipts;
  std::vector<std::string> receiptOrder;  // receipts are checked in file order
};

// Reads the line after the header: a record line or a receipt line.
Status readRow(size_t lineNo, std::string_view line, const std::string& type, sidecarTables& t) {
  const FieldGroup rowFields[3] = {
      {WireKind::S, "type record_hash"},
      {WireKind::U, "sequence"},
      {WireKind::Raw, type == "record" ? "record" : "receipt"},
  };
  auto row = typedObject(line, rowFields);
  if (!row) return row.error();
  std::string key = row->s("record_hash");
  if (!validHash(key)) return Error("invalid sidecar record hash");
  if (type == "record") {
    auto sealed = readSealed(row->raw("record"));
    if (!sealed) return lineError(lineNo, sealed.error());
    if (t.records.count(key)) return Error("duplicate sidecar record");
    if (sealed->record.s("record_hash") != key ||
        row->u("sequence") != sealed->intent.u("sequence")) {
      return Error("sidecar record wrapper mismatch");
    }
    t.records.emplace(key, std::move(*sealed));
    return std::nullopt;
  }
  auto receipt = readReceipt(row->raw("receipt"), row->u("sequence"));
  if (!receipt) return receipt.error();
  if (t.receipts.count(key)) return Error("duplicate sidecar receipt");
  if (receipt->s("record_hash") != key) return Error("receipt record hash mismatch");
  t.receipts.emplace(key, std::move(*receipt));
  t.receiptOrder.push_back(key);
  return std::nullopt;
}

Status checkHeader(std::string_view line, const ExportFile& exp) {
  auto h = typedObject(line, kHeaderFields);
  if (!h) return h.error();
  const HeaderView& eh = exp.Header;
  bool same = h->s("type") == "header" && h->s("schema") == kRecordsSchema &&
              h->s("binds") == eh.Schema && h->s("log_id") == eh.LogID &&
              h->s("tenant_id") == eh.TenantID && h->u("entry_count") == eh.EntryCount &&
              h->u("entry_count") == exp.Entries.size();
  if (!same) return Error("sidecar header/export identity or count mismatch");
  return std::nullopt;
}

Status checkReceipts(const sidecarTables& t) {
  for (const std::string& key : t.receiptOrder) {
    const wireObject& receipt = t.receipts.at(key);
    auto it = t.records.find(key);
    if (it == t.records.end()) return Error("orphan sidecar receipt");
    const sealedWire& rec = it->second;
    if (receipt.u("sequence") != rec.intent.u("sequence") ||
        receipt.s("intent_id") != rec.intent.s("intent_id") ||
        receipt.s("tenant_id") != rec.intent.s("tenant_id")) {
      return Error("receipt identity mismatch");
    }
    for (std::string_view k : {"policy_bundle_hash", "input_hash", "engine_version"}) {
      const std::string& v = receipt.s(k);
      if (!v.empty() && v != rec.record.s(k)) return Error("receipt replay commitment mismatch");
    }
  }
  return std::nullopt;
}

// True when the fields the export carries for an entry equal its sealed
// record's own.
bool projectionMatches(const EntryView& e, const sealedWire& rec, const std::string& grant) {
  const wireObject& i = rec.intent;
  return e.TenantID == i.s("tenant_id") && e.Sequence == i.u("sequence") &&
         e.IntentID == i.s("intent_id") && e.ActorID == i.s("actor_id") &&
         e.Capability == i.s("capability") && e.Tier == i.i("tier") &&
         e.Allowed == rec.decision.b("allowed") && e.AmountMinor == i.i("amount_minor") &&
         e.AmountCurrency == i.s("amount_currency") &&
         e.OccurredAt.sameInstant(rec.record.t("sealed_at")) && e.GrantID == grant &&
         !e.Tombstone.has_value();
}

Status bindEntries(const ExportFile& exp, const sidecarTables& t) {
  std::unordered_set<std::string> matched;
  for (const EntryView& e : exp.Entries) {
    auto it = t.records.find(e.RecordHash);
    if (it == t.records.end() || !matched.insert(e.RecordHash).second) {
      return Error("export record missing or repeated in sidecar binding");
    }
    auto receipt = t.receipts.find(e.RecordHash);
    std::string grant = receipt == t.receipts.end() ? "" : receipt->second.s("grant_id");
    if (!projectionMatches(e, it->second, grant)) {
      return Error(strf("sidecar/export projection mismatch at sequence %llu",
                        static_cast<unsigned long long>(e.Sequence)));
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<uint64_t> VerifyRecords(std::string_view exportRaw, std::string_view recordsRaw) {
  if (recordsRaw.size() > maxFileBytes) return Error("sidecar exceeds size limit");
  auto exp = LoadExportReader(exportRaw);
  if (!exp) return exp.error();
  if (exp->Header.Schema != kSchemaV3) return Error("sidecar profile requires v3 export");

  sidecarTables tables;
  LineReader lines(recordsRaw);
  std::string_view line;
  size_t lineNo = 0;
  while (lines.next(line)) {
    ++lineNo;
    RawMap members;
    if (auto err = decodeUnique(line, members)) return lineError(lineNo, *err);
    auto type = lineType(members);
    if (!type) return type.error();
    if (lineNo == 1) {
      if (auto err = checkHeader(line, *exp)) return *err;
      continue;
    }
    if (*type != "record" && *type != "receipt") {
      return Error("unexpected sidecar line type " + quote(*type));
    }
    if (auto err = readRow(lineNo, line, *type, tables)) return *err;
  }
  if (lines.failed()) return Error(std::string(kLineTooLong));
  if (lineNo == 0) return Error("unexpected EOF");
  if (tables.records.size() != exp->Entries.size()) {
    return Error("sidecar/export record count mismatch");
  }
  if (auto err = checkReceipts(tables)) return *err;
  if (auto err = bindEntries(*exp, tables)) return *err;
  return static_cast<uint64_t>(tables.records.size());
}

}  // namespace vesk::evaluation
