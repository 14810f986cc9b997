#include "evaluation/wire.h"

#include <vector>

#include "evaluation/intake.h"
#include "hash/canonical.h"
#include "hash/digest.h"
#include "json/decode.h"
#include "json/value.h"
#include "util/text.h"

namespace vesk::evaluation {

const FieldGroup kRecordFields[3] = {
    {WireKind::S,
     "intent_hash decision_hash record_hash policy_bundle_id "
     "policy_bundle_hash evaluator_input "
     "input_hash engine_version"},
    {WireKind::T, "sealed_at"},
    {WireKind::Raw, "intent decision"},
};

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

namespace {

const std::string kEmpty;

template <typename T>
const T* field(const wireObject& w, std::string_view key) {
  auto it = w.fields.find(key);
  if (it == w.fields.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

Error kindError(const json::Value& v, std::string_view want) {
  return Error("cannot decode JSON " + std::string(json::kindName(v.kind)) + " as " +
               std::string(want));
}

// Decodes one present, non-null value into its kind.
Expected<WireValue> decodeKind(std::string_view raw, WireKind kind) {
  auto v = json::parse(raw);
  if (!v) return v.error();
  switch (kind) {
    case WireKind::S:
      if (v->kind != json::Kind::String) return kindError(*v, "string");
      return WireValue(std::move(v->text));
    case WireKind::T: {
      if (v->kind != json::Kind::String) return kindError(*v, "RFC 3339 date-time");
      auto t = parseRFC3339(v->text);
      if (!t) return t.error();
      return WireValue(*t);
    }
    case WireKind::U: {
      if (v->kind != json::Kind::Number) return kindError(*v, "unsigned 64-bit integer");
      auto n = json::parseUint64(v->text);
      if (!n) return Error("cannot decode number " + v->text + " as unsigned 64-bit integer");
      return WireValue(*n);
    }
    case WireKind::I: {
      if (v->kind != json::Kind::Number) return kindError(*v, "signed 64-bit integer");
      auto n = json::parseInt64(v->text);
      if (!n) return Error("cannot decode number " + v->text + " as signed 64-bit integer");
      return WireValue(*n);
    }
    case WireKind::B:
      if (v->kind != json::Kind::Bool) return kindError(*v, "boolean");
      return WireValue(v->boolean);
    case WireKind::Raw:
      break;
  }
  return WireValue(RawText{std::string(raw)});
}

WireValue zeroOf(WireKind kind) {
  switch (kind) {
    case WireKind::S:
      return std::string();
    case WireKind::T:
      return Time{};
    case WireKind::U:
      return uint64_t{0};
    case WireKind::I:
      return int64_t{0};
    case WireKind::B:
      return false;
    case WireKind::Raw:
      break;
  }
  return RawText{};
}

}  // namespace

std::vector<std::string_view> splitFields(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ' ') ++i;
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

const std::string& wireObject::s(std::string_view key) const {
  const std::string* v = field<std::string>(*this, key);
  return v ? *v : kEmpty;
}
Time wireObject::t(std::string_view key) const {
  const Time* v = field<Time>(*this, key);
  return v ? *v : Time{};
}
uint64_t wireObject::u(std::string_view key) const {
  const uint64_t* v = field<uint64_t>(*this, key);
  return v ? *v : 0;
}
int64_t wireObject::i(std::string_view key) const {
  const int64_t* v = field<int64_t>(*this, key);
  return v ? *v : 0;
}
bool wireObject::b(std::string_view key) const {
  const bool* v = field<bool>(*this, key);
  return v ? *v : false;
}
const std::string& wireObject::raw(std::string_view key) const {
  const RawText* v = field<RawText>(*this, key);
  return v ? v->text : kEmpty;
}

Expected<wireObject> typedObject(std::string_view raw, FieldGroups groups) {
  if (raw.empty() || trimSpace(raw) == "null") return Error("missing/null wire object");
  RawMap members;
  VESK_RETURN_IF_ERROR(decodeUnique(raw, members));
  wireObject out;
  for (const FieldGroup& g : groups) {
    for (std::string_view key : splitFields(g.keys)) {
      auto it = members.find(key);
      WireValue value = zeroOf(g.kind);
      if (it != members.end()) {
        std::string text = std::move(it->second);
        members.erase(it);
        if (g.kind != WireKind::Raw && trimSpace(text) == "null") {
          return Error("null field " + std::string(key));
        }
        auto decoded = decodeKind(text, g.kind);
        if (!decoded) return decoded.error().withContext(key);
        value = std::move(*decoded);
      }
      out.fields.insert_or_assign(std::string(key), std::move(value));
    }
  }
  if (!members.empty()) {
    std::string list;
    for (const auto& [key, value] : members) {
      if (!list.empty()) list += ' ';
      list += key;
    }
    return Error("unsupported wire fields: [" + list + "]");
  }
  return out;
}

namespace {

using hash::canon::List;
using hash::canon::Value;

// The sealed form of a typed value: text, integer, boolean or instant (written
// in UTC).
Value sealValue(const WireValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return Value(*s);
  if (auto* t = std::get_if<Time>(&v)) return Value(t->utc());
  if (auto* u = std::get_if<uint64_t>(&v)) return Value(*u);
  if (auto* i = std::get_if<int64_t>(&v)) return Value(*i);
  if (auto* b = std::get_if<bool>(&v)) return Value(*b);
  return Value(nullptr);
}

// The values of the listed keys, in list order.
void appendValues(List& out, const wireObject& w, std::string_view keys) {
  for (std::string_view key : splitFields(keys)) {
    auto it = w.fields.find(key);
    out.push_back(it == w.fields.end() ? Value(nullptr) : sealValue(it->second));
  }
}

Value pair(std::string_view key, Value v) {
  return Value(List{Value(key), std::move(v)});
}

Value keyed(const wireObject& w, std::string_view key) {
  auto it = w.fields.find(key);
  return pair(key, it == w.fields.end() ? Value(nullptr) : sealValue(it->second));
}

// A profile field is empty when blank or null; external references may also be
// an empty array.
bool emptyProfileField(std::string_view text, bool arrayAllowed) {
  std::string_view t = trimSpace(text);
  if (t.empty() || t == "null") return true;
  if (!arrayAllowed) return false;
  auto v = json::parse(t);
  return v && v->kind == json::Kind::Array && v->items.empty();
}

}  // namespace

Expected<std::string> intentSeal(const wireObject& i) {
  List a{Value("vesk/intent/2")};
  appendValues(a, i, kIntentSealValues);
  a.push_back(Value(nullptr));
  a.push_back(Value(i.u("sequence")));
  for (std::string_view key : splitFields(kIntentSealPairs)) a.push_back(keyed(i, key));
  if (!i.s("defers_intent_id").empty()) a.push_back(keyed(i, "defers_intent_id"));
  if (!i.t("deferral_expires_at").isZero()) a.push_back(keyed(i, "deferral_expires_at"));
  if (i.b("brokered")) a.push_back(pair("brokered", Value(true)));
  if (!i.s("execution_root_task_id").empty()) {
    a.push_back(Value(List{Value("execution_constraints"), Value(i.s("execution_root_task_id")),
                           Value(i.s("execution_constraints_hash"))}));
  }
  return hash::HashObject(Value(std::move(a)));
}

Expected<std::string> decisionSeal(const wireObject& d) {
  List a{Value("vesk/decision/1")};
  appendValues(a, d, kDecisionSealValues);
  if (d.b("defer")) a.push_back(pair("defer", Value(true)));
  return hash::HashObject(Value(std::move(a)));
}

Expected<std::string> recordSeal(const wireObject& r, const wireObject& i,
                                 std::string_view intentHash, std::string_view decisionHash) {
  List a{Value("vesk/record/2"),
         Value(intentHash),
         Value(decisionHash),
         Value(r.s("policy_bundle_id")),
         Value(r.s("engine_version")),
         Value(i.s("tenant_id")),
         Value(i.u("sequence")),
         Value(r.t("sealed_at").utc()),
         Value(r.s("policy_bundle_hash")),
         Value(r.s("input_hash"))};
  return hash::HashObject(Value(std::move(a)));
}

Expected<sealedWire> readSealed(std::string_view raw) {
  auto r = typedObject(raw, kRecordFields);
  if (!r) return r.error();
  auto i = typedObject(r->raw("intent"), kIntentFields);
  if (!i) return i.error();
  auto d = typedObject(r->raw("decision"), kDecisionFields);
  if (!d) return d.error();

  if (!emptyProfileField(i->raw("tombstone"), false)) {
    return Error("unsupported record/2 tombstone in public evaluation profile");
  }
  if (!emptyProfileField(i->raw("external_refs"), true)) {
    return Error("unsupported record/2 external_refs in public evaluation profile");
  }
  if (i->s("intent_id").empty() || i->s("tenant_id").empty() || r->s("policy_bundle_id").empty() ||
      i->u("sequence") == 0) {
    return Error("missing sealed record identity");
  }
  const std::string& root = i->s("execution_root_task_id");
  const std::string& constraints = i->s("execution_constraints_hash");
  if (root.empty() != constraints.empty() || (!constraints.empty() && !validHash(constraints))) {
    return Error("invalid execution constraints commitment");
  }

  auto intentHash = intentSeal(*i);
  if (!intentHash) return intentHash.error();
  auto decisionHash = decisionSeal(*d);
  if (!decisionHash) return decisionHash.error();
  auto recordHash = recordSeal(*r, *i, *intentHash, *decisionHash);
  if (!recordHash) return recordHash.error();
  if (*intentHash != r->s("intent_hash") || *decisionHash != r->s("decision_hash") ||
      *recordHash != r->s("record_hash")) {
    return Error("record/2 re-sealing mismatch (legacy encodings are unsupported)");
  }

  const std::string& bundle = r->s("policy_bundle_hash");
  const std::string& input = r->s("input_hash");
  const std::string& payload = r->s("evaluator_input");
  bool broken = bundle.empty() != input.empty() || (!bundle.empty() && !validHash(bundle)) ||
                ((!input.empty() || !payload.empty()) && input != hash::SHA256Hex(payload));
  if (broken) return Error("evaluator input/replay commitment mismatch");

  return sealedWire{std::move(*r), std::move(*i), std::move(*d)};
}

}  // namespace vesk::evaluation
