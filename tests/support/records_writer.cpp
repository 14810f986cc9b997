/*
 * Turns the field maps and specs that tests fill in into sidecar lines, unsigned export text and
 * evaluation directories, as strings built by hand. A record passes through two renderings: one
 * writes its fields as stated, the other lays them out as fixed-order canonical arrays whose
 * SHA-256 digests become its seals. The line writers put both together, and a stored override
 * takes the place of a computed seal. Export entries are projected from the same record, so
 * sidecar and export agree unless a test changes one of them. For a directory, the manifest is
 * made from the spec's bytes, signed, and written beside them. The text builders keep no state
 * between calls, so a spec may be edited freely until it is rendered.
 */
#include "support/records_writer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "evaluation/records.h"
#include "util/timepoint.h"
#include "verifier/loader.h"

namespace vesk::testing {
namespace {

// Each byte gives two digits, high half first, so 0xAF becomes "af". Reading through unsigned char
// keeps bytes from 0x80 up from turning into negative indexes.
std::string hexOf(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// A JSON string with the canonical escapes; valid for any JSON text too.
std::string jsonString(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Each continue here resumes the for loop, not the switch, so an escaped byte never reaches
    // the code below that would append it a second time.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      // JSON allows these three characters unescaped, but the canonical form escapes them. Writing
      // them plainly would change every seal over a text that holds one.
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. The length test comes first
      // so that a text cut off after E2 or 80 is not read past its end. Skipping two bytes, plus
      // the loop's own step, consumes all three.
      out.push_back(kHex[c & 15]);
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      // Other bytes, including the rest of UTF-8, are copied as they are without checking that
      // they form valid sequences.
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// A field as written in the sidecar.
std::string writtenJSON(const Field& f) {
  if (auto* s = std::get_if<std::string>(&f)) return jsonString(*s);
  if (auto* u = std::get_if<uint64_t>(&f)) return std::to_string(*u);
  if (auto* i = std::get_if<int64_t>(&f)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&f)) return *b ? "true" : "false";
  // TimeText is the one alternative left at this point. Its written text is used, offset and all,
  // whereas sealedJSON prefers the UTC form.
  return jsonString(std::get<TimeText>(f).written);
}

// Selects the zero value that stands in for an absent field: empty string, zero time, unsigned or
// signed 0, or false. For a field that is present the kind is not consulted; the type held in the
// variant decides.
enum class K { S, T, U, I, B };

// A field as sealed: its canonical JSON, or the zero value of its kind when absent.
std::string sealedJSON(const Fields& fields, const std::string& key, K kind) {
  auto it = fields.find(key);
  if (it == fields.end()) {
    switch (kind) {
      case K::S:
        return "\"\"";
      case K::T:
        return "\"0001-01-01T00:00:00Z\"";
      case K::U:
      case K::I:
        return "0";
      case K::B:
        return "false";
    }
  }
  // A time is sealed as its UTC form when one is given. Written as "2024-05-01T12:00:05+02:00"
  // with utc "2024-05-01T10:00:05Z", it appears in the sidecar in the first form and is hashed in
  // the second.
  if (auto* t = std::get_if<TimeText>(&it->second)) {
    return jsonString(t->utc.empty() ? t->written : t->utc);
  }
  return writtenJSON(it->second);
}

// Values in extra are raw JSON and go out unquoted, while those in fields are rendered by
// writtenJSON. Fields are applied second, so on a shared key the field replaces the extra. The map
// sorts the keys, which makes the output independent of the order in which a test adds members;
// two empty maps give "{}".
std::string objectJSON(const Fields& fields, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> members = extra;
  for (const auto& [k, v] : fields) members[k] = writtenJSON(v);
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    out += jsonString(k) + ":" + v;
  }
  return out + "}";
}

bool has(const Fields& f, const std::string& key) {
  return f.count(key) > 0;
}
// Gives "" both for an absent key and for a value that is not a string, so callers cannot tell
// those cases from an empty string. Times need has() instead, since a TimeText also reads as ""
// here.
std::string str(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  if (it == f.end()) return "";
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return "";
}

// Builds the array that the intent seal hashes: a version tag, values identified by position
// alone, then named groups. Any change of order, separator or zero value gives another digest, so
// the tables below are part of the format and not just a list of fields.
std::string intentSealText(const Fields& i) {
  static const std::pair<const char*, K> kLayout[] = {
      {"intent_id", K::S},
      {"tenant_id", K::S},
      {"actor_id", K::S},
      {"kind", K::S},
      {"model_provider", K::S},
      {"model_family", K::S},
      {"model", K::S},
      {"model_source", K::S},
      {"caller_task_id", K::S},
      {"task_id", K::S},
      {"task_revision", K::U},
      {"effect_key", K::S},
      {"approval_id", K::S},
      {"correlation_id", K::S},
      {"parent_intent_id", K::S},
      {"contract_id", K::S},
      {"capability", K::S},
      {"action", K::S},
      {"resource_id", K::S},
      {"data_class", K::S},
      {"tier", K::I},
      {"amount_minor", K::I},
      {"amount_currency", K::S},
      {"amount_at_risk_minor", K::I},
      {"amount_at_risk_currency", K::S},
      {"payload_hash", K::S},
      {"requested_at", K::T},
      {"observation_expires_at", K::T},
  };
  // These go in as [name, value] pairs and are always present, with the zero value when the field
  // is absent. An intent without human_free_approval still seals ["human_free_approval",false].
  static const std::pair<const char*, K> kPairs[] = {
      {"identity_source", K::S},        {"capability_version", K::S},
      {"approval_policy_id", K::S},     {"budget_grant_id", K::S},
      {"human_free_approval", K::B},    {"human_free_approval_sponsor", K::S},
      {"human_free_approval_at", K::T},
  };
  std::string a = "[\"vesk/intent/2\"";
  for (const auto& [key, kind] : kLayout) a += "," + sealedJSON(i, key, kind);
  // The literal null holds a fixed position between the positional values and the sequence; no
  // field feeds it.
  a += ",null," + sealedJSON(i, "sequence", K::U);
  for (const auto& [key, kind] : kPairs) {
    a += ",[" + jsonString(key) + "," + sealedJSON(i, key, kind) + "]";
  }
  // From here on a group is appended only when it is set, and nothing marks its absence. An intent
  // that uses none of these members therefore has the same seal text as if they did not exist. The
  // order of the groups is fixed.
  if (!str(i, "defers_intent_id").empty()) {
    a += ",[\"defers_intent_id\"," + sealedJSON(i, "defers_intent_id", K::S) + "]";
  }
  // Tested by presence because the value is a TimeText, for which str() would give "".
  if (has(i, "deferral_expires_at")) {
    a += ",[\"deferral_expires_at\"," + sealedJSON(i, "deferral_expires_at", K::T) + "]";
  }
  // An explicit false seals exactly like an absent member. A value of another type makes std::get
  // throw.
  auto brokered = i.find("brokered");
  if (brokered != i.end() && std::get<bool>(brokered->second)) a += ",[\"brokered\",true]";
  // The root task alone decides whether this group appears. With a root task but no hash, the
  // second value is sealed as "".
  if (!str(i, "execution_root_task_id").empty()) {
    a += ",[\"execution_constraints\"," + sealedJSON(i, "execution_root_task_id", K::S) + "," +
         sealedJSON(i, "execution_constraints_hash", K::S) + "]";
  }
  return a + "]";
}

// Same scheme as the intent, with its own version tag: four flags, then rule, reason, TTL and time
// by position. Extra members and raw overrides of the decision never enter this text.
std::string decisionSealText(const Fields& d) {
  std::string a = "[\"vesk/decision/1\"";
  for (const char* key :
       {"allowed", "requires_approval", "requires_dual_control", "requires_step_up"}) {
    a += "," + sealedJSON(d, key, K::B);
  }
  a += "," + sealedJSON(d, "matched_rule_id", K::S) + "," + sealedJSON(d, "reason", K::S) + "," +
       sealedJSON(d, "grant_ttl", K::I) + "," + sealedJSON(d, "decided_at", K::T);
  // Added only when true, so "defer": false and no defer at all give the same seal.
  auto defer = d.find("defer");
  if (defer != d.end() && std::get<bool>(defer->second)) a += ",[\"defer\",true]";
  return a + "]";
}

// Seconds spill into minutes, but minutes wrap at 60 without carrying into the hour: timeAt(9, 75)
// is 09:01:15, and timeAt(9, 3600) is 09:00:00 again. Records 3600 apart thus share their times.
std::string timeAt(int hour, uint64_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-05-01T%02d:%02llu:%02lluZ", hour,
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return buf;
}

// Creates missing parent directories first, which is how "evidence/" and nested test paths come to
// exist. Binary mode keeps LF from being translated on Windows, where changed bytes would no
// longer match the digests in the manifest.
void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream in a failed state and makes the write do nothing, so this test
  // catches that case too.
  if (!out) throw std::runtime_error("write failed: " + p.string());
}

// Supplies both the placeholder files of a new spec and the "included" list of the disclosure
// statement, which keeps this order. The manifest sorts names by bytes instead, so there the
// evidence files come before "execution-plan.json".
const char* const kProfile[] = {
    "cases.json",
    "configuration.json",
    "dependencies.lock",
    "execution-plan.json",
    "http-transcript.json",
    "limits.json",
    "provider-calls.json",
    "results.json",
    "evidence/MANIFEST.json",
    "evidence/SHA256SUMS",
    "evidence/export.jsonl",
    "evidence/ledger.pub",
    "evidence/records.jsonl",
};

}  // namespace

// The length is passed along with the pointer, so embedded zero bytes are hashed like others. The
// result is 64 digits.
std::string sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return hexOf(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

// The prefix is used twice: inside the hashed text, to keep this digest apart from a plain hash of
// the tenant, and in front of the result as its readable part.
std::string logIDOf(std::string_view tenant) {
  return "vesk/log-id/1/" + sha256Hex("vesk/log-id/1/" + std::string(tenant));
}

// Times follow the sequence: record 5 is requested at 09:00:05, decided at 09:00:06 and sealed at
// 10:00:05. The explicit types choose the variant alternative. They matter because readers such as
// recordLine ask for "sequence" as uint64_t, and std::get throws if another type is held.
RecordSpec defaultRecord(uint64_t n) {
  RecordSpec r;
  std::string seq = std::to_string(n);
  r.intent = {
      {"intent_id", std::string("intent-" + seq)},
      {"tenant_id", std::string("tenant-acme")},
      {"actor_id", std::string("actor-1")},
      {"kind", std::string("tool_call")},
      {"capability", std::string("files.read")},
      {"action", std::string("read")},
      {"resource_id", std::string("res-" + seq)},
      {"tier", int64_t{2}},
      {"amount_minor", int64_t{1500}},
      {"amount_currency", std::string("USD")},
      {"requested_at", TimeText{timeAt(9, n), ""}},
      {"sequence", uint64_t{n}},
      {"task_revision", uint64_t{1}},
      {"identity_source", std::string("oidc")},
  };
  r.decision = {
      {"allowed", true},
      {"decided_at", TimeText{timeAt(9, n + 1), ""}},
      {"grant_ttl", int64_t{300}},
      {"matched_rule_id", std::string("rule-1")},
      {"reason", std::string("policy matched")},
      {"requires_approval", false},
      {"requires_dual_control", false},
      {"requires_step_up", false},
  };
  // The digest is taken over this text as it stands, {"input":{"seq":5}} for record 5. In the
  // sidecar the same text becomes a JSON string with escaped quotes, so it has to be unescaped
  // before hashing to match input_hash.
  std::string input = "{\"input\":{\"seq\":" + seq + "}}";
  r.record = {
      {"policy_bundle_id", std::string("bundle-1")},
      {"policy_bundle_hash", sha256Hex("bundle-1")},
      {"evaluator_input", input},
      {"input_hash", sha256Hex(input)},
      {"engine_version", std::string("engine-3.2")},
      {"sealed_at", TimeText{timeAt(10, n), ""}},
  };
  return r;
}

// Intent and decision come first because the record array contains their digests, so a change in
// either one also changes the record seal. Tenant and sequence are taken from the intent. The
// evaluator input itself is not in the array; only input_hash stands for it. Stored overrides are
// not consulted here.
Seals sealsOf(const RecordSpec& r) {
  Seals s;
  s.intent = sha256Hex(intentSealText(r.intent));
  s.decision = sha256Hex(decisionSealText(r.decision));
  std::string a =
      "[\"vesk/record/2\"," + jsonString(s.intent) + "," + jsonString(s.decision) + "," +
      sealedJSON(r.record, "policy_bundle_id", K::S) + "," +
      sealedJSON(r.record, "engine_version", K::S) + "," + sealedJSON(r.intent, "tenant_id", K::S) +
      "," + sealedJSON(r.intent, "sequence", K::U) + "," + sealedJSON(r.record, "sealed_at", K::T) +
      "," + sealedJSON(r.record, "policy_bundle_hash", K::S) + "," +
      sealedJSON(r.record, "input_hash", K::S) + "]";
  s.record = sha256Hex(a);
  return s;
}

// An override is returned without hashing anything. Otherwise all three seals are computed anew on
// each call, as nothing is cached.
std::string storedRecordHash(const RecordSpec& r) {
  return r.recordHash ? *r.recordHash : sealsOf(r).record;
}

// The five members set here replace entries of the same name in recordExtra, and fields of
// r.record in turn replace these. Overriding intentHash or decisionHash leaves the stored record
// hash as computed from the stated fields, so a test can make exactly one seal disagree.
std::string recordJSON(const RecordSpec& r) {
  Seals s = sealsOf(r);
  std::map<std::string, std::string> extra = r.recordExtra;
  extra["intent"] = r.intentRaw ? *r.intentRaw : objectJSON(r.intent, r.intentExtra);
  extra["decision"] = r.decisionRaw ? *r.decisionRaw : objectJSON(r.decision, r.decisionExtra);
  extra["intent_hash"] = jsonString(r.intentHash ? *r.intentHash : s.intent);
  extra["decision_hash"] = jsonString(r.decisionHash ? *r.decisionHash : s.decision);
  extra["record_hash"] = jsonString(r.recordHash ? *r.recordHash : s.record);
  return objectJSON(r.record, extra);
}

// The count is written as given and compared with nothing, so a test can state one that does not
// match its records.
std::string sidecarHeader(std::string_view logID, std::string_view tenant, uint64_t entryCount,
                          std::string_view binds) {
  return "{\"type\":\"header\",\"schema\":\"vesk.records/v1\",\"binds\":" + jsonString(binds) +
         ",\"log_id\":" + jsonString(logID) + ",\"tenant_id\":" + jsonString(tenant) +
         ",\"entry_count\":" + std::to_string(entryCount) + "}";
}

// The sequence is read from the intent, or is 0 if the intent has none. A recordHash override
// shows up both on the line and inside the record object, so the two still agree.
std::string recordLine(const RecordSpec& r) {
  auto seq = r.intent.find("sequence");
  uint64_t n = seq == r.intent.end() ? 0 : std::get<uint64_t>(seq->second);
  return "{\"type\":\"record\",\"record_hash\":" + jsonString(storedRecordHash(r)) +
         ",\"sequence\":" + std::to_string(n) + ",\"record\":" + recordJSON(r) + "}";
}

std::string receiptLine(const RecordSpec& r, std::string_view grant,
                        const std::map<std::string, std::string>& extra) {
  auto seq = r.intent.find("sequence");
  uint64_t n = seq == r.intent.end() ? 0 : std::get<uint64_t>(seq->second);
  std::map<std::string, std::string> members = extra;
  // try_emplace keeps a member that is already there, so here the extras win, the reverse of
  // objectJSON. Passing {"tenant_id", "\"other\""} yields a receipt for another tenant, while the
  // line's own record_hash and sequence still come from the record.
  members.try_emplace("record_hash", jsonString(storedRecordHash(r)));
  members.try_emplace("intent_id", jsonString(str(r.intent, "intent_id")));
  members.try_emplace("tenant_id", jsonString(str(r.intent, "tenant_id")));
  // An empty grant leaves the member out altogether instead of writing "".
  if (!grant.empty()) members.try_emplace("grant_id", jsonString(grant));
  std::string receipt = "{";
  for (const auto& [k, v] : members) {
    if (receipt.size() > 1) receipt += ',';
    receipt += jsonString(k) + ":" + v;
  }
  receipt += "}";
  return "{\"type\":\"receipt\",\"record_hash\":" + jsonString(storedRecordHash(r)) +
         ",\"sequence\":" + std::to_string(n) + ",\"receipt\":" + receipt + "}";
}

// Every line gets its LF, the last one included; an empty list gives an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Reads the stated fields, not intentRaw or decisionRaw, and takes the stored seal, so an
// overridden record hash carries over to the entry. The grant and the tombstone stay empty for the
// caller to fill in.
EntrySpec entryFor(const RecordSpec& r) {
  EntrySpec e;
  e.tenant = str(r.intent, "tenant_id");
  e.recordHash = storedRecordHash(r);
  e.intentID = str(r.intent, "intent_id");
  e.actorID = str(r.intent, "actor_id");
  e.capability = str(r.intent, "capability");
  e.currency = str(r.intent, "amount_currency");
  // The zero argument sets both the fallback and the type asked of std::get, so it must be exactly
  // an alternative of Field. A plain 0 would ask for int and not compile.
  auto get = [](const Fields& f, const char* key, auto zero) {
    auto it = f.find(key);
    return it == f.end() ? zero : std::get<decltype(zero)>(it->second);
  };
  e.sequence = get(r.intent, "sequence", uint64_t{0});
  e.tier = get(r.intent, "tier", int64_t{0});
  e.amountMinor = get(r.intent, "amount_minor", int64_t{0});
  e.allowed = get(r.decision, "allowed", false);
  auto sealed = r.record.find("sealed_at");
  // The written form is kept, so an entry may carry an offset; the seal uses the UTC form where
  // there is one.
  if (sealed != r.record.end()) e.occurredAt = std::get<TimeText>(sealed->second).written;
  return e;
}

// Without declaredCount the header states the real number of entries; passing one lets a test make
// header and lines disagree. Members are written in a fixed order, and each line ends in LF.
std::string unsignedExport(std::string_view tenant, const std::vector<EntrySpec>& entries,
                           std::optional<uint64_t> declaredCount, std::string_view schema) {
  std::string out =
      "{\"type\":\"header\",\"schema\":" + jsonString(schema) +
      ",\"log_id\":" + jsonString(logIDOf(tenant)) + ",\"tenant_id\":" + jsonString(tenant) +
      ",\"entry_count\":" + std::to_string(declaredCount.value_or(entries.size())) + "}\n";
  for (const EntrySpec& e : entries) {
    out += "{\"type\":\"entry\",\"tenant_id\":" + jsonString(e.tenant) +
           ",\"sequence\":" + std::to_string(e.sequence) +
           ",\"record_hash\":" + jsonString(e.recordHash) +
           ",\"intent_id\":" + jsonString(e.intentID) + ",\"actor_id\":" + jsonString(e.actorID) +
           ",\"capability\":" + jsonString(e.capability) + ",\"tier\":" + std::to_string(e.tier) +
           ",\"allowed\":" + (e.allowed ? "true" : "false");
    // Optional members are left out when empty. The tombstone further down is inserted as raw
    // JSON, so its text must already be a complete value.
    if (!e.grantID.empty()) out += ",\"grant_id\":" + jsonString(e.grantID);
    out += ",\"amount_minor\":" + std::to_string(e.amountMinor) +
           ",\"amount_currency\":" + jsonString(e.currency) +
           ",\"occurred_at\":" + jsonString(e.occurredAt);
    if (!e.tombstoneJSON.empty()) out += ",\"tombstone\":" + e.tombstoneJSON;
    out += "}\n";
  }
  return out;
}

EntryView entryView(const EntrySpec& e) {
  EntryView v;
  v.TenantID = e.tenant;
  v.Sequence = e.sequence;
  v.RecordHash = e.recordHash;
  v.IntentID = e.intentID;
  v.ActorID = e.actorID;
  v.Capability = e.capability;
  v.Tier = e.tier;
  v.Allowed = e.allowed;
  v.GrantID = e.grantID;
  v.AmountMinor = e.amountMinor;
  v.AmountCurrency = e.currency;
  // EntryView holds a parsed instant where EntrySpec holds text, so text that does not parse
  // cannot be carried over and throws.
  auto t = parseRFC3339(e.occurredAt);
  if (!t) throw std::runtime_error("bad occurred_at: " + e.occurredAt);
  v.OccurredAt = *t;
  // EntrySpec has no link time of its own, so the entry counts as linked at the instant it
  // occurred.
  v.LinkedAt = *t;
  return v;
}

// The seed is itself the raw Ed25519 private key. OpenSSL gives null for any length but 32 bytes,
// which ends in the exception below.
Ed25519Key Ed25519Key::fromSeed(std::string_view seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(seed.data()),
                                   seed.size()),
      EVP_PKEY_free);
  if (!pkey) throw std::runtime_error("bad Ed25519 seed");
  Ed25519Key k;
  k.privateKey = std::string(seed);
  k.publicKey.resize(32);
  // Capacity of the buffer going in, length written coming out.
  size_t n = 32;
  EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(k.publicKey.data()), &n);
  return k;
}

Ed25519Key Ed25519Key::generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  // Ownership passes to the smart pointer only once generation has succeeded; until then raw is
  // null and there is nothing to free.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
  Ed25519Key k;
  k.privateKey.resize(32);
  k.publicKey.resize(32);
  size_t n = 32;
  EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(k.privateKey.data()),
                               &n);
  // Set again because the previous call used n to report its own length.
  n = 32;
  EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(k.publicKey.data()), &n);
  return k;
}

std::string Ed25519Key::publicHex() const {
  return hexOf(publicKey);
}

// The key object is rebuilt from the stored bytes on every call, so the struct holds plain strings
// and can be copied freely. Ed25519 is deterministic: the same key and message give the same 64
// bytes each time.
std::string Ed25519Key::sign(std::string_view message) const {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(privateKey.data()),
                                   privateKey.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t n = sig.size();
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL offers it only
  // through the one-shot call, not through update and final. The null tests come first so that the
  // later calls never see a missing key or context.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return sig;
}

EvaluationSpec evaluationSpec(std::string exportText, std::string sidecar, std::string ledgerKey) {
  EvaluationSpec s;
  // Every profile name gets a placeholder first, and the assignments below then replace four of
  // them. The name inside each placeholder gives every file its own digest.
  for (const char* name : kProfile)
    s.files[name] = std::string("{\"artifact\":\"") + name + "\"}\n";
  // Provider and suite version repeat the defaults of EvaluationSpec as fixed text. Changing
  // spec.provider or spec.suiteVersion later alters the manifest but not this file.
  s.files["configuration.json"] =
      "{\"provider\":\"vesk.local-provider/1\",\"suite_version\":\"2024.05\",\"seed\":42}\n";
  s.files["evidence/export.jsonl"] = std::move(exportText);
  s.files["evidence/records.jsonl"] = std::move(sidecar);
  s.files["evidence/ledger.pub"] = std::move(ledgerKey);
  s.withheld = {{"src/main.go", "package main\n"}, {"logs/run.log", "run\n"}};
  return s;
}

// Digests are taken when this is called, so files must be edited before it to be covered. Both
// maps merge into one sorted list, which places "logs/run.log" between "limits.json" and
// "provider-calls.json"; a name present in both keeps the withheld digest.
std::string manifestJSON(const EvaluationSpec& spec) {
  std::map<std::string, std::string> digests;
  for (const auto& [name, data] : spec.files) digests[name] = sha256Hex(data);
  for (const auto& [name, data] : spec.withheld) digests[name] = sha256Hex(data);
  std::string files = "{";
  for (const auto& [name, digest] : digests) {
    if (files.size() > 1) files += ',';
    files += jsonString(name) + ":" + jsonString(digest);
  }
  files += "}";
  return "{\"schema\":\"vesk.framework-evaluation/1\",\"suite_version\":" +
         jsonString(spec.suiteVersion) + ",\"provider\":" + jsonString(spec.provider) +
         ",\"files\":" + files + "}";
}

void writeEvaluation(const std::string& dir, const EvaluationSpec& spec, const Ed25519Key& key) {
  namespace fs = std::filesystem;
  std::string manifest = spec.manifestOverride ? *spec.manifestOverride : manifestJSON(spec);
  writeFile(fs::path(dir) / "evaluation.json", manifest);
  // The signature covers the tag line followed by the manifest exactly as written, an override
  // included. The tag is not stored in evaluation.json, so a verifier has to put it in front
  // again.
  writeFile(fs::path(dir) / "evaluation.sig",
            hexOf(key.sign("vesk.framework-evaluation/1\n" + manifest)) + "\n");
  std::string disclosure;
  if (spec.disclosureOverride) {
    disclosure = *spec.disclosureOverride;
  } else {
    disclosure = "{\"schema\":\"vesk.evaluation-disclosure/1\",\"included\":[";
    // Taken from the fixed profile, not from spec.files. A test that removes or adds a file
    // changes the directory while the statement still lists the 13 profile names.
    for (size_t k = 0; k < std::size(kProfile); ++k) {
      disclosure += (k ? "," : "") + jsonString(kProfile[k]);
    }
    disclosure += "],\"omitted\":[";
    bool first = true;
    // Only the names of withheld artifacts are disclosed; their contents are hashed for the
    // manifest but never written to the directory.
    for (const auto& [name, data] : spec.withheld) {
      disclosure += (first ? "" : ",") + jsonString(name);
      first = false;
    }
    disclosure += "]}";
  }
  writeFile(fs::path(dir) / "disclosure.json", disclosure);
  for (const auto& [name, data] : spec.files) writeFile(fs::path(dir) / name, data);
}

namespace {

// Shows the lines the export's reader reads to the observers of an export's facts.
class FactsFeed : public ExportSink {
 public:
  explicit FactsFeed(const evaluation::ExportFacts& facts) : facts_(facts) {}
  void header(HeaderView&& h) override { facts_.headerObserver()(h); }
  void entry(EntryRef& e, size_t) override { facts_.entryObserver()(e, e.Leaf); }
  // Anchor lines are dropped, as binding takes only the header and the entries from this feed.
  void anchor(AnchorView&&) override {}

 private:
  // Held by reference, so the facts must outlive the feed; in bindToExportText they are declared
  // first and thus destroyed last.
  const evaluation::ExportFacts& facts_;
};

}  // namespace

// The order matters: the facts are set up from the sidecar, reading the export then feeds them its
// header and entries, and only afterwards can VerifyRecords compare the two. A read error returns
// early, before any comparison against a partly read export.
Expected<uint64_t> bindToExportText(std::string_view exportRaw, std::string_view recordsRaw) {
  evaluation::ExportFacts facts(recordsRaw);
  FactsFeed feed(facts);
  VESK_RETURN_IF_ERROR(readExportLines(exportRaw, feed));
  return evaluation::VerifyRecords(facts, recordsRaw);
}

}  // namespace vesk::testing
