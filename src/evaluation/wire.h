#pragma once
// Sealed record objects of a record sidecar: the strict typed reader of wire objects and the
// re-sealing of one record (intent, decision and record seals over canonical JSON arrays).

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/intake.h"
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

// The keys of a field-kind table, numbered in table order, with their kinds.
class fieldTable {
 public:
  explicit fieldTable(FieldGroups groups);

  // The number of a key, or -1 when it is not in the table.
  int find(std::string_view key) const;

  std::vector<std::string_view> names;
  std::vector<WireKind> kinds;

 private:
  static size_t slotOf(std::string_view k);
  std::array<int8_t, 256> slots_;
};

// One typed value; which member holds it follows from the key's kind.
struct fieldValue {
  std::string_view text;  // "s" and "t": the decoded string; "raw": the JSON text
  Time t;
  uint64_t u = 0;
  int64_t i = 0;
  bool b = false;
};

// The typed values of one object by key number; a key not seen holds the zero value of its kind.
struct typedValues {
  static constexpr size_t kMaxKeys = 64;
  std::array<fieldValue, kMaxKeys> v;
  uint64_t seen = 0;

  bool has(int k) const { return k >= 0 && ((seen >> k) & 1); }
  std::string_view s(int k) const { return has(k) ? v[k].text : std::string_view(); }
  Time t(int k) const { return has(k) ? v[k].t : Time{}; }
  uint64_t u(int k) const { return has(k) ? v[k].u : 0; }
  int64_t i(int k) const { return has(k) ? v[k].i : 0; }
  bool b(int k) const { return has(k) && v[k].b; }
};

// A typed wire object read from text: every key of its table, present or not. Texts point into
// the text it was read from or into its own decoded copies.
struct wireObject {
  explicit wireObject(FieldGroups groups) : table(groups) {}

  fieldTable table;
  typedValues values;
  std::deque<std::string> decoded;

  // The value of a key of the table; the zero value of the kind for a key outside it.
  std::string_view s(std::string_view key) const { return values.s(table.find(key)); }
  Time t(std::string_view key) const { return values.t(table.find(key)); }
  uint64_t u(std::string_view key) const { return values.u(table.find(key)); }
  int64_t i(std::string_view key) const { return values.i(table.find(key)); }
  bool b(std::string_view key) const { return values.b(table.find(key)); }
  // Raw JSON text; empty when the key was absent.
  std::string_view raw(std::string_view key) const { return s(key); }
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

// The typed values of the members of an object, decoded in table order: unknown members are
// refused ("unsupported wire fields: [k ...]") or, with ignoreUnknown, left out.
Status decodeMembers(const RawMap& members, bool ignoreUnknown, wireObject& out);

// Reads one sealed record object and re-seals it (see checkSealed). The result's texts view raw,
// which must outlive it.
Expected<sealedWire> readSealed(std::string_view raw);

// The tables of a record's objects, for readers that fill typedValues themselves.
const fieldTable& recordTable();
const fieldTable& intentTable();
const fieldTable& decisionTable();

// Checks a record read into typed values and re-seals it: the public evaluation profile, the
// record's identity, the execution constraints commitment, the three seals and the
// evaluator-input commitment, in that order. canonical is scratch for the arrays being sealed.
Status checkSealed(const typedValues& record, const typedValues& intent,
                   const typedValues& decision, std::string& canonical);

}  // namespace vesk::evaluation
