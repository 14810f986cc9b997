#pragma once
// Sealed record objects of a record sidecar: the strict typed reader of wire objects and the
// re-sealing of one record (intent, decision and record seals over canonical JSON arrays).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/timepoint.h"

namespace vesk::evaluation {

// The value kinds of wire object keys: text, instant, unsigned, signed, boolean, raw JSON text.
enum class WireKind : uint8_t { S, T, U, I, B, Raw };

// One line of a field-kind table: a kind and the space-separated keys of that kind.
struct FieldGroup {
  WireKind kind;
  std::string_view keys;
};
using FieldGroups = std::span<const FieldGroup>;

// Raw JSON text kept unparsed; empty when the key was absent.
struct RawText {
  std::string text;
};

using WireValue = std::variant<std::string, Time, uint64_t, int64_t, bool, RawText>;

// A typed wire object: every key of its table, present or not (absent keys hold the zero value of
// their kind).
struct wireObject {
  std::map<std::string, WireValue, std::less<>> fields;

  // The value of a key of the table; the zero value of the kind for a key outside it.
  const std::string& s(std::string_view key) const;
  Time t(std::string_view key) const;
  uint64_t u(std::string_view key) const;
  int64_t i(std::string_view key) const;
  bool b(std::string_view key) const;
  const std::string& raw(std::string_view key) const;
};

// One re-sealed record.
struct sealedWire {
  wireObject record;
  wireObject intent;
  wireObject decision;
};

// The tables of the sidecar's objects.
extern const FieldGroup kRecordFields[3];
extern const FieldGroup kIntentFields[6];
extern const FieldGroup kDecisionFields[4];
// The seven string keys a receipt is read on; its other keys are ignored.
extern const FieldGroup kReceiptFields[1];

// The keys of a space-separated list, in order.
std::vector<std::string_view> splitFields(std::string_view list);

// The keys whose values the intent seal lists, in order, after its domain.
inline constexpr std::string_view kIntentSealValues =
    "intent_id tenant_id actor_id kind model_provider model_family model model_source "
    "caller_task_id task_id task_revision effect_key approval_id correlation_id "
    "parent_intent_id contract_id capability action resource_id data_class tier amount_minor "
    "amount_currency amount_at_risk_minor amount_at_risk_currency payload_hash requested_at "
    "observation_expires_at";
// The keys the intent seal lists as [key, value] pairs, always, after the sequence.
inline constexpr std::string_view kIntentSealPairs =
    "identity_source capability_version approval_policy_id budget_grant_id human_free_approval "
    "human_free_approval_sponsor human_free_approval_at";
// The keys whose values the decision seal lists, in order, after its domain.
inline constexpr std::string_view kDecisionSealValues =
    "allowed requires_approval requires_dual_control requires_step_up matched_rule_id reason "
    "grant_ttl decided_at";

// Reads one JSON object strictly into a wire object: only the table's keys, no null outside raw
// keys, every value of its kind. Fails with "missing/null wire object", the strict decoder's
// error, "null field %s", "%s: %w" or "unsupported wire fields: [k ...]".
Expected<wireObject> typedObject(std::string_view raw, FieldGroups groups);

// Reads one sealed record object and re-seals it: the public evaluation profile, the record's
// identity, the execution constraints commitment, the three seals and the evaluator-input
// commitment, in that order.
Expected<sealedWire> readSealed(std::string_view raw);

// The three seals recomputed from the typed objects. Errors are those of canonical hashing.
Expected<std::string> intentSeal(const wireObject& intent);
Expected<std::string> decisionSeal(const wireObject& decision);
Expected<std::string> recordSeal(const wireObject& record, const wireObject& intent,
                                 std::string_view intentHash, std::string_view decisionHash);

}  // namespace vesk::evaluation
