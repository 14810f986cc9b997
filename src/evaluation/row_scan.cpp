#include <array>
#include <cstdint>
#include <vector>

#include "evaluation/intake.h"
#include "evaluation/rows.h"
#include "evaluation/strict_scan.h"
#include "evaluation/wire.h"
#include "hash/canonical.h"
#include "hash/digest.h"
#include "json/decode.h"
#include "json/value.h"
#include "util/text.h"

namespace vesk::evaluation {
namespace {

// The keys of a field-kind table, numbered in table order, with their kinds.
class fieldTable {
 public:
  explicit fieldTable(FieldGroups groups) {
    slots_.fill(-1);
    for (const FieldGroup& g : groups) {
      for (std::string_view key : splitFields(g.keys)) {
        size_t h = slotOf(key);
        while (slots_[h] >= 0) h = (h + 1) % slots_.size();
        slots_[h] = static_cast<int8_t>(names.size());
        names.push_back(key);
        kinds.push_back(g.kind);
      }
    }
  }

  // The number of a key, or -1 when it is not in the table.
  int find(std::string_view key) const {
    if (key.empty()) return -1;
    for (size_t h = slotOf(key); slots_[h] >= 0; h = (h + 1) % slots_.size()) {
      if (names[static_cast<size_t>(slots_[h])] == key) return slots_[h];
    }
    return -1;
  }

  std::vector<std::string_view> names;
  std::vector<WireKind> kinds;

 private:
  static size_t slotOf(std::string_view k) {
    auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(k[i])); };
    return (k.size() * 131 + at(0) * 31 + at(k.size() - 1) * 7 + at(k.size() / 2)) % 256;
  }

  std::array<int8_t, 256> slots_;
};

const FieldGroup kLineFields[3] = {
    {WireKind::S, "type record_hash"},
    {WireKind::U, "sequence"},
    {WireKind::Raw, "record receipt"},
};

// The key numbers the checks and seals use, found once.
struct layout {
  fieldTable line{kLineFields}, record{kRecordFields}, intent{kIntentFields},
      decision{kDecisionFields}, receipt{kReceiptFields};

  int lineType = line.find("type"), lineHash = line.find("record_hash"),
      lineSequence = line.find("sequence"), lineRecord = line.find("record"),
      lineReceipt = line.find("receipt");

  int rIntentHash = record.find("intent_hash"), rDecisionHash = record.find("decision_hash"),
      rRecordHash = record.find("record_hash"), rBundleID = record.find("policy_bundle_id"),
      rBundleHash = record.find("policy_bundle_hash"), rInput = record.find("evaluator_input"),
      rInputHash = record.find("input_hash"), rEngine = record.find("engine_version"),
      rSealedAt = record.find("sealed_at"), rIntent = record.find("intent");

  int iIntentID = intent.find("intent_id"), iTenantID = intent.find("tenant_id"),
      iActorID = intent.find("actor_id"), iCapability = intent.find("capability"),
      iCurrency = intent.find("amount_currency"), iSequence = intent.find("sequence"),
      iTier = intent.find("tier"), iAmount = intent.find("amount_minor"),
      iDefers = intent.find("defers_intent_id"),
      iDeferralExpires = intent.find("deferral_expires_at"), iBrokered = intent.find("brokered"),
      iRoot = intent.find("execution_root_task_id"),
      iConstraints = intent.find("execution_constraints_hash"),
      iTombstone = intent.find("tombstone"), iExternalRefs = intent.find("external_refs");

  int dAllowed = decision.find("allowed"), dDefer = decision.find("defer");

  int cRecordHash = receipt.find("record_hash"), cIntentID = receipt.find("intent_id"),
      cTenantID = receipt.find("tenant_id"), cGrantID = receipt.find("grant_id"),
      cBundleHash = receipt.find("policy_bundle_hash"), cInputHash = receipt.find("input_hash"),
      cEngine = receipt.find("engine_version");

  std::vector<int> intentValues = numbers(intent, kIntentSealValues);
  std::vector<int> intentPairs = numbers(intent, kIntentSealPairs);
  std::vector<int> decisionValues = numbers(decision, kDecisionSealValues);

  static std::vector<int> numbers(const fieldTable& t, std::string_view list) {
    std::vector<int> out;
    for (std::string_view key : splitFields(list)) out.push_back(t.find(key));
    return out;
  }
};

const layout& keys() {
  static const layout l;
  return l;
}

}  // namespace

// One typed value; which member holds it follows from the key's kind.
struct fieldValue {
  std::string_view text;  // "s" and "t": the decoded string; "raw": the JSON text
  Time t;
  uint64_t u = 0;
  int64_t i = 0;
  bool b = false;
};

// The typed values of one object; a key not seen holds the zero value of its kind.
struct typedValues {
  static constexpr size_t kMaxKeys = 64;
  std::array<fieldValue, kMaxKeys> v;
  uint64_t seen = 0;

  bool has(int k) const { return (seen >> k) & 1; }
  std::string_view s(int k) const { return has(k) ? v[k].text : std::string_view(); }
  Time t(int k) const { return has(k) ? v[k].t : Time{}; }
  uint64_t u(int k) const { return has(k) ? v[k].u : 0; }
  int64_t i(int k) const { return has(k) ? v[k].i : 0; }
  bool b(int k) const { return has(k) && v[k].b; }
};

struct rowValues {
  typedValues line, record, intent, decision, receipt;
};

rowScratch::rowScratch() : values(std::make_unique<rowValues>()) {}
rowScratch::~rowScratch() = default;

namespace {

// The decoded text of a string, as the JSON reader decodes it; a view of the line itself when
// nothing needs decoding.
bool decodedText(const scannedString& s, rowScratch& scratch, std::string_view& out) {
  if (!s.escaped && (!s.high || isValidUTF8(s.body))) {
    out = s.body;
    return true;
  }
  if (scratch.used == scratch.texts.size()) scratch.texts.emplace_back();
  std::string& text = scratch.texts[scratch.used++];
  json::Cursor r(s.raw);
  if (r.readString(text)) return false;
  out = text;
  return true;
}

// Reads the value of a key of kind "s", "t", "u", "i" or "b": present, not null, of its kind.
bool readField(strictScanner& sc, WireKind kind, fieldValue& out, rowScratch& scratch) {
  switch (kind) {
    case WireKind::S:
    case WireKind::T: {
      scannedString str;
      if (!sc.at('"') || !sc.string(str) || !decodedText(str, scratch, out.text)) return false;
      if (kind == WireKind::S) return true;
      auto t = parseRFC3339(out.text);
      if (!t) return false;
      out.t = *t;
      return true;
    }
    case WireKind::U: {
      std::string_view n;
      if (!sc.number(n)) return false;
      auto v = json::parseUint64(n);
      if (!v) return false;
      out.u = *v;
      return true;
    }
    case WireKind::I: {
      std::string_view n;
      if (!sc.number(n)) return false;
      auto v = json::parseInt64(n);
      if (!v) return false;
      out.i = *v;
      return true;
    }
    case WireKind::B:
      if (sc.literal("true")) {
        out.b = true;
        return true;
      }
      out.b = false;
      return sc.literal("false");
    case WireKind::Raw:
      break;
  }
  return false;
}

// Reads an object that may hold only the table's keys, each once, at depth; nested(k, depth)
// reads the value of a raw key k itself, one level deeper.
template <typename Nested>
bool readTyped(strictScanner& sc, int depth, const fieldTable& table, typedValues& vals,
               rowScratch& scratch, Nested&& nested) {
  vals.seen = 0;
  return sc.object([&](std::string_view key) {
    const int k = table.find(key);
    if (k < 0 || vals.has(k)) return false;
    vals.seen |= uint64_t{1} << k;
    fieldValue& v = vals.v[static_cast<size_t>(k)];
    const WireKind kind = table.kinds[static_cast<size_t>(k)];
    if (kind != WireKind::Raw) return readField(sc, kind, v, scratch);
    const size_t start = sc.pos();
    if (!nested(k, depth + 1)) return false;
    v.text = sc.since(start);
    return true;
  });
}

// The record object at depth, its intent and decision read in place.
bool readRecord(strictScanner& sc, int depth, rowValues& rv, rowScratch& scratch) {
  const layout& l = keys();
  auto plain = [&](int, int d) { return sc.value(d); };
  return readTyped(sc, depth, l.record, rv.record, scratch, [&](int k, int d) {
    if (!sc.at('{')) return false;
    if (k == l.rIntent) return readTyped(sc, d, l.intent, rv.intent, scratch, plain);
    return readTyped(sc, d, l.decision, rv.decision, scratch, plain);
  });
}

// The receipt object at depth: its seven keys as strings, every other key checked and ignored.
bool readReceipt(strictScanner& sc, int depth, typedValues& vals, rowScratch& scratch) {
  const fieldTable& table = keys().receipt;
  std::array<std::string_view, kMaxCheckedKeys> seenKeys;
  size_t n = 0;
  vals.seen = 0;
  return sc.object([&](std::string_view key) {
    if (!strictScanner::noteKey(seenKeys, n, key)) return false;
    const int k = table.find(key);
    if (k < 0) return sc.value(depth + 1);
    vals.seen |= uint64_t{1} << k;
    return readField(sc, WireKind::S, vals.v[static_cast<size_t>(k)], scratch);
  });
}

// Writes an instant as sealed: a JSON string of the instant in UTC (the text of writeCanonicalTime,
// without its temporary strings).
void writeTime(std::string& out, const Time& t) {
  out += '"';
  appendRFC3339(out, t.utc());
  out += '"';
}

// Writes the sealed form of a typed value.
void writeValue(std::string& out, const fieldTable& table, const typedValues& v, int k) {
  switch (table.kinds[static_cast<size_t>(k)]) {
    case WireKind::S:
      hash::writeCanonicalString(out, v.s(k));
      return;
    case WireKind::T:
      writeTime(out, v.t(k));
      return;
    case WireKind::U:
      hash::writeUnsignedInt(out, v.u(k));
      return;
    case WireKind::I:
      hash::writeSignedInt(out, v.i(k));
      return;
    case WireKind::B:
      hash::writeBool(out, v.b(k));
      return;
    case WireKind::Raw:
      break;
  }
  out += "null";
}

void writePair(std::string& out, const fieldTable& table, const typedValues& v, int k) {
  out += ",[";
  hash::writeCanonicalString(out, table.names[static_cast<size_t>(k)]);
  out += ',';
  writeValue(out, table, v, k);
  out += ']';
}

// The digest text of the canonical array in out.
void sealOf(const std::string& out, char (&hex)[64]) {
  hash::hexDigest(hash::sha256(out), hex);
}

void intentSealOf(const typedValues& i, std::string& out, char (&hex)[64]) {
  const layout& l = keys();
  out.clear();
  out += '[';
  hash::writeCanonicalString(out, "vesk/intent/2");
  for (int k : l.intentValues) {
    out += ',';
    writeValue(out, l.intent, i, k);
  }
  out += ",null,";
  hash::writeUnsignedInt(out, i.u(l.iSequence));
  for (int k : l.intentPairs) writePair(out, l.intent, i, k);
  if (!i.s(l.iDefers).empty()) writePair(out, l.intent, i, l.iDefers);
  if (!i.t(l.iDeferralExpires).isZero()) writePair(out, l.intent, i, l.iDeferralExpires);
  if (i.b(l.iBrokered)) {
    out += ",[";
    hash::writeCanonicalString(out, "brokered");
    out += ",true]";
  }
  if (!i.s(l.iRoot).empty()) {
    out += ",[";
    hash::writeCanonicalString(out, "execution_constraints");
    out += ',';
    hash::writeCanonicalString(out, i.s(l.iRoot));
    out += ',';
    hash::writeCanonicalString(out, i.s(l.iConstraints));
    out += ']';
  }
  out += ']';
  sealOf(out, hex);
}

void decisionSealOf(const typedValues& d, std::string& out, char (&hex)[64]) {
  const layout& l = keys();
  out.clear();
  out += '[';
  hash::writeCanonicalString(out, "vesk/decision/1");
  for (int k : l.decisionValues) {
    out += ',';
    writeValue(out, l.decision, d, k);
  }
  if (d.b(l.dDefer)) {
    out += ",[";
    hash::writeCanonicalString(out, "defer");
    out += ",true]";
  }
  out += ']';
  sealOf(out, hex);
}

void recordSealOf(const typedValues& r, const typedValues& i, std::string_view intentHash,
                  std::string_view decisionHash, std::string& out, char (&hex)[64]) {
  const layout& l = keys();
  out.clear();
  out += '[';
  for (std::string_view s : {std::string_view("vesk/record/2"), intentHash, decisionHash,
                             r.s(l.rBundleID), r.s(l.rEngine), i.s(l.iTenantID)}) {
    hash::writeCanonicalString(out, s);
    out += ',';
  }
  hash::writeUnsignedInt(out, i.u(l.iSequence));
  out += ',';
  writeTime(out, r.t(l.rSealedAt));
  out += ',';
  hash::writeCanonicalString(out, r.s(l.rBundleHash));
  out += ',';
  hash::writeCanonicalString(out, r.s(l.rInputHash));
  out += ']';
  sealOf(out, hex);
}

// True for the JSON text of an array without elements.
bool emptyArrayText(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '[' || raw.back() != ']') return false;
  for (char c : raw.substr(1, raw.size() - 2)) {
    if (!strictScanner::isSpace(c)) return false;
  }
  return true;
}

// The checks of readSealed after the typed objects are read, and the record's facts.
bool resealed(const rowValues& rv, rowScratch& scratch, recordFacts& out) {
  const layout& l = keys();
  const typedValues& r = rv.record;
  const typedValues& i = rv.intent;
  const typedValues& d = rv.decision;
  if (i.has(l.iTombstone) && i.v[static_cast<size_t>(l.iTombstone)].text != "null") return false;
  if (i.has(l.iExternalRefs)) {
    std::string_view refs = i.v[static_cast<size_t>(l.iExternalRefs)].text;
    if (refs != "null" && !emptyArrayText(refs)) return false;
  }
  if (i.s(l.iIntentID).empty() || i.s(l.iTenantID).empty() || r.s(l.rBundleID).empty() ||
      i.u(l.iSequence) == 0) {
    return false;
  }
  std::string_view root = i.s(l.iRoot), constraints = i.s(l.iConstraints);
  if (root.empty() != constraints.empty() || (!constraints.empty() && !validHash(constraints))) {
    return false;
  }

  char intentHash[64], decisionHash[64], recordHash[64];
  intentSealOf(i, scratch.canonical, intentHash);
  if (std::string_view(intentHash, 64) != r.s(l.rIntentHash)) return false;
  decisionSealOf(d, scratch.canonical, decisionHash);
  if (std::string_view(decisionHash, 64) != r.s(l.rDecisionHash)) return false;
  recordSealOf(r, i, std::string_view(intentHash, 64), std::string_view(decisionHash, 64),
               scratch.canonical, recordHash);
  if (std::string_view(recordHash, 64) != r.s(l.rRecordHash)) return false;

  std::string_view bundle = r.s(l.rBundleHash), input = r.s(l.rInputHash), payload = r.s(l.rInput);
  if (bundle.empty() != input.empty() || (!bundle.empty() && !validHash(bundle))) return false;
  if (!input.empty() || !payload.empty()) {
    char payloadHash[64];
    hash::hexDigest(hash::sha256(payload), payloadHash);
    if (input != std::string_view(payloadHash, 64)) return false;
  }

  out.recordHash = r.s(l.rRecordHash);
  out.tenantID = i.s(l.iTenantID);
  out.intentID = i.s(l.iIntentID);
  out.actorID = i.s(l.iActorID);
  out.capability = i.s(l.iCapability);
  out.amountCurrency = i.s(l.iCurrency);
  out.sequence = i.u(l.iSequence);
  out.tier = i.i(l.iTier);
  out.amountMinor = i.i(l.iAmount);
  out.allowed = d.b(l.dAllowed);
  out.sealedAt = r.t(l.rSealedAt);
  out.policyBundleHash = bundle;
  out.inputHash = input;
  out.engineVersion = r.s(l.rEngine);
  return true;
}

}  // namespace

bool scanRow(std::string_view line, rowScratch& scratch, sidecarRow& out) {
  const layout& l = keys();
  rowValues& rv = *scratch.values;
  scratch.used = 0;
  strictScanner sc(line);
  sc.space();
  bool read = readTyped(sc, 1, l.line, rv.line, scratch, [&](int k, int depth) {
    if (!sc.at('{')) return false;
    if (k == l.lineRecord) return readRecord(sc, depth, rv, scratch);
    return readReceipt(sc, depth, rv.receipt, scratch);
  });
  if (!read) return false;
  sc.space();
  if (!sc.atEnd()) return false;

  const typedValues& row = rv.line;
  if (!row.has(l.lineType)) return false;
  const std::string_view type = row.s(l.lineType);
  const bool isRecord = type == "record";
  if (!isRecord && type != "receipt") return false;
  if (row.has(l.lineRecord) != isRecord || row.has(l.lineReceipt) == isRecord) return false;
  out.isRecord = isRecord;
  out.key = row.s(l.lineHash);
  if (!validHash(out.key)) return false;
  out.sequence = row.u(l.lineSequence);
  if (isRecord) return resealed(rv, scratch, out.record);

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
