/*
 * Reads a sealed record and checks its hashes by computing them again. Text goes through
 * decodeUnique into raw members, and decodeMembers turns these into typed values stored by key
 * number, the key's position in its field table. readSealed does this for the record, then for the
 * intent and decision texts inside it, and passes all three to checkSealed. That rebuilds and
 * hashes the intent and decision arrays, then puts both digests into the record array. Key numbers
 * link the steps, so values and the table used with them must come from the same field groups.
 */
#include "evaluation/wire.h"

#include <vector>

#include "evaluation/intake.h"
#include "hash/canonical.h"
#include "hash/digest.h"
#include "json/decode.h"
#include "json/value.h"
#include "util/text.h"

namespace vesk::evaluation {

// The order of keys here sets their numbers and also the order of decoding, so it decides which
// error is reported first. The intent and decision stay raw because readSealed reads them as
// objects of their own.
const FieldGroup kRecordFields[3] = {
    {WireKind::S,
     "intent_hash decision_hash record_hash policy_bundle_id "
     "policy_bundle_hash evaluator_input "
     "input_hash engine_version"},
    {WireKind::T, "sealed_at"},
    {WireKind::Raw, "intent decision"},
};

// A key added here is accepted on reading but is not covered by the intent seal until it is also
// in one of the seal lists or written by intentSealOf. The 43 keys fit the limit of 64.
const FieldGroup kIntentFields[6] = {
    {WireKind::S,
     "intent_id tenant_id actor_id kind model_provider model_family model "
     "model_source "
     "caller_task_id task_id effect_key approval_id correlation_id "
     "parent_intent_id contract_id "
     "capability action resource_id data_class amount_currency "
     "amount_at_risk_currency "
     "payload_hash identity_source capability_version approval_policy_id "
     "budget_grant_id "
     "human_free_approval_sponsor defers_intent_id execution_root_task_id "
     "execution_constraints_hash"},
    {WireKind::T,
     "requested_at observation_expires_at human_free_approval_at "
     "deferral_expires_at"},
    {WireKind::U, "task_revision sequence"},
    {WireKind::I, "tier amount_minor amount_at_risk_minor"},
    {WireKind::B, "human_free_approval brokered"},
    {WireKind::Raw, "tombstone external_refs"},
};

const FieldGroup kReceiptFields[1] = {
    {WireKind::S,
     "record_hash intent_id tenant_id grant_id policy_bundle_hash input_hash engine_version"},
};

const FieldGroup kDecisionFields[4] = {
    {WireKind::S, "matched_rule_id reason"},
    {WireKind::T, "decided_at"},
    {WireKind::B, "allowed requires_approval requires_dual_control requires_step_up defer"},
    {WireKind::I, "grant_ttl"},
};

// Fills an open-addressing hash table in which -1 marks a free slot. The names are views into the
// group's key lists, so those lists must outlive the table.
fieldTable::fieldTable(FieldGroups groups) {
  slots_.fill(-1);
  for (const FieldGroup& g : groups) {
    for (std::string_view key : splitFields(g.keys)) {
      size_t h = slotOf(key);
      while (slots_[h] >= 0) h = (h + 1) % slots_.size();
      // A number fits int8_t because the check below allows at most 64 keys; with 256 slots there
      // are then always free ones, which is what ends the probing here and in find.
      slots_[h] = static_cast<int8_t>(names.size());
      names.push_back(key);
      kinds.push_back(g.kind);
    }
  }
  // typedValues has 64 places and one bit for each in seen, so a larger table could not be stored.
  VESK_CHECK(names.size() <= typedValues::kMaxKeys);
}

int fieldTable::find(std::string_view key) const {
  // slotOf reads the first and last bytes, so an empty key must be turned away before it is
  // hashed.
  if (key.empty()) return -1;
  // Probes the way the constructor did; as no key is ever removed, the first free slot proves that
  // the key is not in the table.
  for (size_t h = slotOf(key); slots_[h] >= 0; h = (h + 1) % slots_.size()) {
    if (names[static_cast<size_t>(slots_[h])] == key) return slots_[h];
  }
  return -1;
}

// Mixes the length with the first, last and middle bytes. For "kind" that is 4*131 + 107*31 +
// 100*7 + 110 = 4651, and 4651 % 256 gives slot 43. The bytes are made unsigned so that one of
// 0x80 or more cannot give a negative sum.
size_t fieldTable::slotOf(std::string_view k) {
  auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(k[i])); };
  return (k.size() * 131 + at(0) * 31 + at(k.size() - 1) * 7 + at(k.size() / 2)) % 256;
}

std::vector<std::string_view> splitFields(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ' ') ++i;
    // Leading, trailing and doubled spaces give no empty names.
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

namespace {

Error kindError(json::Kind kind, std::string_view want) {
  return Error("cannot decode JSON " + std::string(json::kindName(kind)) + " as " +
               std::string(want));
}

// Decodes one present, non-null value of strictly checked text into its kind.
Status decodeKind(std::string_view raw, WireKind kind, fieldValue& out,
                  std::deque<std::string>& decoded) {
  if (kind == WireKind::Raw) {
    out.text = raw;
    return std::nullopt;
  }
  json::Cursor c(raw);
  const json::Kind got = c.peek().value_or(json::Kind::Null);
  switch (kind) {
    case WireKind::S:
    case WireKind::T: {
      if (got != json::Kind::String) {
        return kindError(got, kind == WireKind::S ? "string" : "RFC 3339 date-time");
      }
      json::StringToken token;
      VESK_CHECK(!c.readString(token));
      // A string without escapes is viewed in place. Any other is decoded into the deque, which
      // does not move its elements as it grows, so views of earlier strings stay valid.
      if (token.plain()) {
        out.text = token.body;
      } else {
        json::appendDecoded(token, decoded.emplace_back());
        out.text = decoded.back();
      }
      if (kind == WireKind::S) return std::nullopt;
      // The instant is parsed from the decoded text, so escapes in it make no difference; the text
      // is kept beside it.
      auto t = parseRFC3339(out.text);
      if (!t) return t.error();
      out.t = *t;
      return std::nullopt;
    }
    case WireKind::U:
    case WireKind::I: {
      const bool isU = kind == WireKind::U;
      const std::string_view want = isU ? "unsigned 64-bit integer" : "signed 64-bit integer";
      if (got != json::Kind::Number) return kindError(got, want);
      std::string_view n;
      VESK_CHECK(!c.readNumber(n));
      bool ok;
      if (isU) {
        auto v = json::parseUint64(n);
        ok = v.has_value();
        out.u = v.value_or(0);
      } else {
        auto v = json::parseInt64(n);
        ok = v.has_value();
        out.i = v.value_or(0);
      }
      if (!ok) return Error("cannot decode number " + std::string(n) + " as " + std::string(want));
      return std::nullopt;
    }
    case WireKind::B:
      if (got != json::Kind::Bool) return kindError(got, "boolean");
      VESK_CHECK(!c.readBool(out.b));
      return std::nullopt;
    case WireKind::Raw:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Walks the table rather than the members, so with several bad fields the error is for the first
// one in table order, whatever the order in the text.
Status decodeMembers(const RawMap& members, bool ignoreUnknown, wireObject& out) {
  const fieldTable& table = out.table;
  // Clearing the bits is enough to reset the values, since the accessors give zero for a key whose
  // bit is not set.
  out.values.seen = 0;
  size_t known = 0;
  for (size_t k = 0; k < table.names.size(); ++k) {
    const std::string_view key = table.names[k];
    auto it = members.find(key);
    if (it == members.end()) continue;
    ++known;
    const std::string_view text = it->second;
    const WireKind kind = table.kinds[k];
    // Raw fields may be null, so "tombstone": null passes here and is judged later by
    // emptyProfileField.
    if (kind != WireKind::Raw && trimSpace(text) == "null") {
      return Error("null field " + std::string(key));
    }
    fieldValue& v = out.values.v[k];
    if (auto err = decodeKind(text, kind, v, out.decoded)) return err->withContext(key);
    // Set only after decoding succeeded. The one must be 64 bits wide, as the intent table has key
    // numbers above 31.
    out.values.seen |= uint64_t{1} << k;
  }
  // Names are unique on both sides, so equal counts mean that no member is unknown. With 9 members
  // and 8 known, the loop below finds the one left over.
  if (ignoreUnknown || known == members.size()) return std::nullopt;
  std::string list;
  for (const auto& [key, value] : members) {
    if (table.find(key) >= 0) continue;
    if (!list.empty()) list += ' ';
    list += key;
  }
  return Error("unsupported wire fields: [" + list + "]");
}

Expected<wireObject> typedObject(std::string_view raw, FieldGroups groups) {
  // An absent intent or decision arrives here as empty text, so it gets the same error as an
  // explicit null.
  if (raw.empty() || trimSpace(raw) == "null") return Error("missing/null wire object");
  RawMap members;
  VESK_RETURN_IF_ERROR(decodeUnique(raw, members));
  wireObject out(groups);
  VESK_RETURN_IF_ERROR(decodeMembers(members, false, out));
  // Moving the object keeps its views valid, because a moved deque hands over its elements where
  // they are. A copy's views would still point into the source's decoded strings.
  return out;
}

const fieldTable& recordTable() {
  static const fieldTable t{kRecordFields};
  return t;
}

const fieldTable& intentTable() {
  static const fieldTable t{kIntentFields};
  return t;
}

const fieldTable& decisionTable() {
  static const fieldTable t{kDecisionFields};
  return t;
}

namespace {

// The key numbers the checks and seals use, found once.
struct sealKeys {
  // Members are initialized in the order they are declared, so the tables must stay ahead of the
  // key numbers looked up in them.
  const fieldTable &record = recordTable(), &intent = intentTable(), &decision = decisionTable();

  int rIntentHash = record.find("intent_hash"), rDecisionHash = record.find("decision_hash"),
      rRecordHash = record.find("record_hash"), rBundleID = record.find("policy_bundle_id"),
      rBundleHash = record.find("policy_bundle_hash"), rInput = record.find("evaluator_input"),
      rInputHash = record.find("input_hash"), rEngine = record.find("engine_version"),
      rSealedAt = record.find("sealed_at");

  int iIntentID = intent.find("intent_id"), iTenantID = intent.find("tenant_id"),
      iSequence = intent.find("sequence"), iDefers = intent.find("defers_intent_id"),
      iDeferralExpires = intent.find("deferral_expires_at"), iBrokered = intent.find("brokered"),
      iRoot = intent.find("execution_root_task_id"),
      iConstraints = intent.find("execution_constraints_hash"),
      iTombstone = intent.find("tombstone"), iExternalRefs = intent.find("external_refs");

  int dDefer = decision.find("defer");

  std::vector<int> intentValues = numbers(intent, kIntentSealValues);
  std::vector<int> intentPairs = numbers(intent, kIntentSealPairs);
  std::vector<int> decisionValues = numbers(decision, kDecisionSealValues);

  // Each listed key must be in the table: find gives -1 for any other, and writeValue uses the
  // number as an index without checking it.
  static std::vector<int> numbers(const fieldTable& t, std::string_view list) {
    std::vector<int> out;
    for (std::string_view key : splitFields(list)) out.push_back(t.find(key));
    return out;
  }
};

const sealKeys& keys() {
  static const sealKeys k;
  return k;
}

// Writes an instant as sealed: a JSON string of the instant in UTC (the text of
// writeCanonicalTime, without its temporary strings).
void writeTime(std::string& out, const Time& t) {
  out += '"';
  // Converting to UTC makes the seal depend on the instant, not on the offset it was written with:
  // 12:00+02:00 and 10:00Z seal alike.
  appendRFC3339(out, t.utc());
  out += '"';
}

// Writes the sealed form of a typed value; raw values are sealed as null.
void writeValue(std::string& out, const fieldTable& table, const typedValues& v, int k) {
  // An absent key is written as the zero value of its kind, so a missing string and an empty one
  // give the same seal.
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

// Writes [key, value].
void writePair(std::string& out, const fieldTable& table, const typedValues& v, int k) {
  // Starts with a comma, so a pair can only follow an element already in the array.
  out += ",[";
  hash::writeCanonicalString(out, table.names[static_cast<size_t>(k)]);
  out += ',';
  writeValue(out, table, v, k);
  out += ']';
}

// The digest text of the canonical array in out.
void sealOf(const std::string& out, char (&hex)[64]) {
  // Fills all 64 characters with hex digits and leaves no room for a terminating zero, so callers
  // wrap the buffer in a view of length 64.
  hash::hexDigest(hash::sha256(out), hex);
}

void intentSealOf(const typedValues& i, std::string& out, char (&hex)[64]) {
  const sealKeys& l = keys();
  out.clear();
  out += '[';
  // The leading name differs for intent, decision and record, so an array of one type cannot have
  // the same text as one of another.
  hash::writeCanonicalString(out, "vesk/intent/2");
  for (int k : l.intentValues) {
    out += ',';
    writeValue(out, l.intent, i, k);
  }
  // This null is a fixed element between the values and the sequence; the hash changes if it is
  // dropped.
  out += ",null,";
  hash::writeUnsignedInt(out, i.u(l.iSequence));
  for (int k : l.intentPairs) writePair(out, l.intent, i, k);
  // From here on entries are added only when set, unlike the pairs above, which are written even
  // when empty. An intent with none of them ends after the human_free_approval_at pair.
  if (!i.s(l.iDefers).empty()) writePair(out, l.intent, i, l.iDefers);
  if (!i.t(l.iDeferralExpires).isZero()) writePair(out, l.intent, i, l.iDeferralExpires);
  if (i.b(l.iBrokered)) {
    out += ",[";
    hash::writeCanonicalString(out, "brokered");
    out += ",true]";
  }
  // Testing the root alone is enough, because checkSealed has already refused a root without
  // constraints and the reverse.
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
  const sealKeys& l = keys();
  out.clear();
  out += '[';
  hash::writeCanonicalString(out, "vesk/decision/1");
  for (int k : l.decisionValues) {
    out += ',';
    writeValue(out, l.decision, d, k);
  }
  // A false defer adds nothing, so it seals the same as an absent one.
  if (d.b(l.dDefer)) {
    out += ",[";
    hash::writeCanonicalString(out, "defer");
    out += ",true]";
  }
  out += ']';
  sealOf(out, hex);
}

// Takes the digests just computed, not those stated in the record, and reads the tenant and
// sequence from the intent, which ties the record to that intent's content.
void recordSealOf(const typedValues& r, const typedValues& i, std::string_view intentHash,
                  std::string_view decisionHash, std::string& out, char (&hex)[64]) {
  const sealKeys& l = keys();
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

// A profile field is empty when absent or null; external references may also be an empty
// array.
bool emptyProfileField(std::string_view text, bool arrayAllowed) {
  json::Cursor c(text);
  // Absent text is empty and ends at once; otherwise a successful readNull means the field is
  // null.
  if (c.atEnd() || !c.readNull()) return true;
  if (!arrayAllowed || c.enterArray()) return false;
  auto more = c.nextElement();
  // For [] the first step reports no element, so the field counts as empty; for [1] it reports
  // one, and a failed step counts as not empty.
  return more && !*more;
}

}  // namespace

Status checkSealed(const typedValues& r, const typedValues& i, const typedValues& d,
                   std::string& canonical) {
  const sealKeys& l = keys();
  if (!emptyProfileField(i.s(l.iTombstone), false)) {
    return Error("unsupported record/2 tombstone in public evaluation profile");
  }
  if (!emptyProfileField(i.s(l.iExternalRefs), true)) {
    return Error("unsupported record/2 external_refs in public evaluation profile");
  }
  // An absent sequence reads as 0, so 0 is refused as missing too.
  if (i.s(l.iIntentID).empty() || i.s(l.iTenantID).empty() || r.s(l.rBundleID).empty() ||
      i.u(l.iSequence) == 0) {
    return Error("missing sealed record identity");
  }
  std::string_view root = i.s(l.iRoot), constraints = i.s(l.iConstraints);
  // Both must be present or both absent, and a constraints value must also have the form of a
  // hash.
  if (root.empty() != constraints.empty() || (!constraints.empty() && !validHash(constraints))) {
    return Error("invalid execution constraints commitment");
  }

  char intentHash[64], decisionHash[64], recordHash[64];
  // The record seal needs the other two digests, so it comes last. Each call clears canonical
  // first, which lets one buffer serve all three.
  intentSealOf(i, canonical, intentHash);
  decisionSealOf(d, canonical, decisionHash);
  recordSealOf(r, i, std::string_view(intentHash, 64), std::string_view(decisionHash, 64),
               canonical, recordHash);
  if (std::string_view(intentHash, 64) != r.s(l.rIntentHash) ||
      std::string_view(decisionHash, 64) != r.s(l.rDecisionHash) ||
      std::string_view(recordHash, 64) != r.s(l.rRecordHash)) {
    return Error("record/2 re-sealing mismatch (legacy encodings are unsupported)");
  }

  std::string_view bundle = r.s(l.rBundleHash), input = r.s(l.rInputHash), payload = r.s(l.rInput);
  // The bundle hash and input hash must come together. The input hash needs no check of its form,
  // since it is compared with a computed digest below.
  bool broken = bundle.empty() != input.empty() || (!bundle.empty() && !validHash(bundle));
  // A payload with no input hash also enters here and fails, because the empty hash cannot equal
  // 64 digits. The digest is taken over the decoded payload string, not its JSON text.
  if (!broken && (!input.empty() || !payload.empty())) {
    char payloadHash[64];
    hash::hexDigest(hash::sha256(payload), payloadHash);
    broken = input != std::string_view(payloadHash, 64);
  }
  if (broken) return Error("evaluator input/replay commitment mismatch");
  return std::nullopt;
}

Expected<sealedWire> readSealed(std::string_view raw) {
  auto r = typedObject(raw, kRecordFields);
  if (!r) return r.error();
  // The raw texts of the intent and decision are views of the caller's text, not of r, so they
  // stay valid when r is moved into the result.
  auto i = typedObject(r->raw("intent"), kIntentFields);
  if (!i) return i.error();
  auto d = typedObject(r->raw("decision"), kDecisionFields);
  if (!d) return d.error();
  std::string canonical;
  VESK_RETURN_IF_ERROR(checkSealed(r->values, i->values, d->values, canonical));
  return sealedWire{std::move(*r), std::move(*i), std::move(*d)};
}

}  // namespace vesk::evaluation
