#include "evaluation/rows.h"

#include <string>

#include "evaluation/wire.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/text.h"

namespace vesk::evaluation {

Error lineError(size_t lineNo, const Error& err) {
  return err.withContext(strf("sidecar line %zu", lineNo));
}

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

namespace {

const std::string_view kReceiptKeys[] = {"record_hash",   "intent_id",          "tenant_id",
                                         "grant_id",      "policy_bundle_hash", "input_hash",
                                         "engine_version"};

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

}  // namespace

Expected<sidecarRow> readRowStrictly(size_t lineNo, std::string_view line, textArena& arena) {
  RawMap members;
  if (auto err = decodeUnique(line, members)) return lineError(lineNo, *err);
  auto type = lineType(members);
  if (!type) return type.error();
  if (*type != "record" && *type != "receipt") {
    return Error("unexpected sidecar line type " + quote(*type));
  }
  const bool isRecord = *type == "record";
  const FieldGroup rowFields[3] = {
      {WireKind::S, "type record_hash"},
      {WireKind::U, "sequence"},
      {WireKind::Raw, isRecord ? "record" : "receipt"},
  };
  auto row = typedObject(line, rowFields);
  if (!row) return row.error();
  std::string key = row->s("record_hash");
  if (!validHash(key)) return Error("invalid sidecar record hash");
  sidecarRow out;
  out.isRecord = isRecord;
  out.key = key;
  out.sequence = row->u("sequence");
  if (isRecord) {
    auto sealed = readSealed(row->raw("record"));
    if (!sealed) return lineError(lineNo, sealed.error());
    out.record = factsOf(*sealed);
    keepRow(out, arena);
    return out;
  }
  auto receipt = readReceipt(row->raw("receipt"), out.sequence);
  if (!receipt) return receipt.error();
  out.receipt = receiptFactsOf(*receipt);
  keepRow(out, arena);
  return out;
}

Expected<sidecarRow> readRow(size_t lineNo, std::string_view line, rowScratch& scratch,
                             textArena& arena) {
  sidecarRow row;
  if (!scanRow(line, scratch, row)) return readRowStrictly(lineNo, line, arena);
  keepRow(row, arena);
  return row;
}

}  // namespace vesk::evaluation
