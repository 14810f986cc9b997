// The one-pass reader of sidecar rows: the strict reader over the line, each typed value read
// where it stands, and the record checked and re-sealed as the thorough reader does.

#include <cstdint>
#include <deque>

#include "evaluation/rows.h"
#include "evaluation/strict.h"
#include "evaluation/wire.h"
#include "json/decode.h"
#include "util/text.h"

namespace vesk::evaluation {
namespace {

const FieldGroup kLineFields[3] = {
    {WireKind::S, "type record_hash"},
    {WireKind::U, "sequence"},
    {WireKind::Raw, "record receipt"},
};

// The tables and key numbers of a line, found once.
struct lineLayout {
  fieldTable line{kLineFields}, receipt{kReceiptFields};
  int type = line.find("type"), hash = line.find("record_hash"), sequence = line.find("sequence"),
      record = line.find("record"), receiptKey = line.find("receipt");
  int rIntent = recordTable().find("intent");
  int cRecordHash = receipt.find("record_hash"), cIntentID = receipt.find("intent_id"),
      cTenantID = receipt.find("tenant_id"), cGrantID = receipt.find("grant_id"),
      cBundleHash = receipt.find("policy_bundle_hash"), cInputHash = receipt.find("input_hash"),
      cEngine = receipt.find("engine_version");
};

const lineLayout& layout() {
  static const lineLayout l;
  return l;
}

}  // namespace

struct rowValues {
  typedValues line, record, intent, decision, receipt;
  std::deque<keySet> keys;  // the strict reader's names of open objects
};

rowScratch::rowScratch() : values(std::make_unique<rowValues>()) {}
rowScratch::~rowScratch() = default;

namespace {

// Reads the value of a key of kind "s", "t", "u", "i" or "b": present, not null, of its kind.
// Strings are views of the line where nothing needs decoding.
bool readField(json::Cursor& c, WireKind kind, fieldValue& out, rowScratch& scratch) {
  switch (kind) {
    case WireKind::S:
    case WireKind::T: {
      json::StringToken token;
      if (c.readString(token)) return false;
      if (token.plain()) {
        out.text = token.body;
      } else {
        if (scratch.used == scratch.texts.size()) scratch.texts.emplace_back();
        std::string& text = scratch.texts[scratch.used++];
        text.clear();
        json::appendDecoded(token, text);
        out.text = text;
      }
      if (kind == WireKind::S) return true;
      auto t = parseRFC3339(out.text);
      if (!t) return false;
      out.t = *t;
      return true;
    }
    case WireKind::U: {
      std::string_view n;
      if (c.readNumber(n)) return false;
      auto v = json::parseUint64(n);
      out.u = v.value_or(0);
      return v.has_value();
    }
    case WireKind::I: {
      std::string_view n;
      if (c.readNumber(n)) return false;
      auto v = json::parseInt64(n);
      out.i = v.value_or(0);
      return v.has_value();
    }
    case WireKind::B:
      return !c.readBool(out.b);
    case WireKind::Raw:
      break;
  }
  return false;
}

// Reads the object at depth: known keys typed (or, for a raw key k, read by nested(k, depth) in
// place), other keys declined unless ignoreUnknown. Where every key must be the table's, a key
// seen twice is declined here, so the reader need not keep the names.
template <typename Nested>
bool readTyped(strictReader& r, int depth, const fieldTable& table, bool ignoreUnknown,
               typedValues& vals, rowScratch& scratch, Nested&& nested) {
  vals.seen = 0;
  if (r.at(depth) || r.enterObject(ignoreUnknown)) return false;
  std::string_view name;
  for (;;) {
    auto more = r.nextMember(name);
    if (!more) return false;
    if (!*more) return true;
    const int k = table.find(name);
    if (k < 0) {
      if (!ignoreUnknown || r.value(depth + 1)) return false;
      continue;
    }
    if (vals.has(k)) return false;
    vals.seen |= uint64_t{1} << k;
    fieldValue& v = vals.v[static_cast<size_t>(k)];
    const WireKind kind = table.kinds[static_cast<size_t>(k)];
    if (kind != WireKind::Raw) {
      if (!readField(r.cursor(), kind, v, scratch)) return false;
      continue;
    }
    if (r.at(depth + 1)) return false;
    const size_t start = r.cursor().offset();
    if (!nested(k, depth + 1)) return false;
    v.text = r.text().substr(start, r.cursor().offset() - start);
  }
}

// The record object at depth, its intent and decision read in place.
bool readRecord(strictReader& r, int depth, rowValues& rv, rowScratch& scratch) {
  auto plain = [&](int, int d) { return !r.value(d); };
  return readTyped(r, depth, recordTable(), false, rv.record, scratch, [&](int k, int d) {
    if (k == layout().rIntent) {
      return readTyped(r, d, intentTable(), false, rv.intent, scratch, plain);
    }
    return readTyped(r, d, decisionTable(), false, rv.decision, scratch, plain);
  });
}

}  // namespace

bool scanRow(std::string_view line, rowScratch& scratch, sidecarRow& out) {
  const lineLayout& l = layout();
  rowValues& rv = *scratch.values;
  scratch.used = 0;
  strictReader r(line, &rv.keys);
  bool read = readTyped(r, 1, l.line, false, rv.line, scratch, [&](int k, int depth) {
    if (k == l.record) return readRecord(r, depth, rv, scratch);
    auto none = [](int, int) { return false; };
    return readTyped(r, depth, l.receipt, true, rv.receipt, scratch, none);
  });
  if (!read || r.finish()) return false;

  const typedValues& row = rv.line;
  if (!row.has(l.type)) return false;
  const std::string_view type = row.s(l.type);
  const bool isRecord = type == "record";
  if (!isRecord && type != "receipt") return false;
  if (row.has(l.record) != isRecord || row.has(l.receiptKey) == isRecord) return false;
  out.isRecord = isRecord;
  out.key = row.s(l.hash);
  if (!validHash(out.key)) return false;
  out.sequence = row.u(l.sequence);
  if (isRecord) {
    if (checkSealed(rv.record, rv.intent, rv.decision, scratch.canonical)) return false;
    out.record = sealedFacts(rv.record, rv.intent, rv.decision);
    return true;
  }

  const typedValues& c = rv.receipt;
  out.receipt.recordHash = c.s(l.cRecordHash);
  out.receipt.intentID = c.s(l.cIntentID);
  out.receipt.tenantID = c.s(l.cTenantID);
  out.receipt.grantID = c.s(l.cGrantID);
  out.receipt.policyBundleHash = c.s(l.cBundleHash);
  out.receipt.inputHash = c.s(l.cInputHash);
  out.receipt.engineVersion = c.s(l.cEngine);
  out.receipt.sequence = out.sequence;
  return true;
}

}  // namespace vesk::evaluation
