#pragma once
// A sidecar row checked against the reference reader of strict JSON: what the row says of its
// line is what the reference reads in the line.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluation/facts.h"
#include "support/strict_reference.h"

namespace vesk::testing {
namespace rowReference {

using Members = std::vector<std::pair<std::string, std::string_view>>;

// The raw text of a member, or nullopt.
inline std::optional<std::string_view> member(const Members& m, std::string_view name) {
  for (const auto& [n, raw] : m) {
    if (n == name) return raw;
  }
  return std::nullopt;
}

// Whether a text read for a member is the member's string as the reference decodes it ("" for
// an absent member); a string the reference cannot decode simply is taken as it is read.
inline bool agrees(const Members& m, std::string_view name, std::string_view got) {
  auto raw = member(m, name);
  if (!raw) return got.empty();
  auto t = strictReference::text(*raw);
  return !t || *t == got;
}

// The members of an object written as raw, as the reference reads them.
inline Members membersOf(std::string_view raw) {
  return strictReference(raw).members();
}

}  // namespace rowReference

// What a row read from a line disagrees with in what the reference reads in that line, or ""
// when it agrees: the line is strict JSON, its type, seal and sequence are the row's, and the
// texts of the record or of the receipt that the row keeps are the ones written.
inline std::string rowDisagreement(std::string_view line, const evaluation::sidecarRow& row) {
  using namespace rowReference;
  const strictReference ref(line);
  if (!(ref.fault() == strictReference::Fault::None))
    return "a row is read from a line that is not strict JSON";
  if (ref.undetermined()) return "";
  const Members& top = ref.members();
  if (!(agrees(top, "type", row.isRecord ? "record" : "receipt")))
    return "a row's type is not the line's";
  if (!(agrees(top, "record_hash", row.key))) return "a row's key is not the line's";
  auto sequence = member(top, "sequence");
  if (!(sequence && *sequence == std::to_string(row.sequence)))
    return "a row's sequence is not the line's";
  if (row.isRecord) {
    const Members record = membersOf(member(top, "record").value_or(std::string_view()));
    const Members intent = membersOf(member(record, "intent").value_or(std::string_view()));
    const evaluation::recordFacts& r = row.record;
    if (!(agrees(record, "record_hash", r.recordHash) &&
          agrees(record, "policy_bundle_hash", r.policyBundleHash) &&
          agrees(record, "input_hash", r.inputHash) &&
          agrees(record, "engine_version", r.engineVersion) &&
          agrees(intent, "tenant_id", r.tenantID) && agrees(intent, "intent_id", r.intentID) &&
          agrees(intent, "actor_id", r.actorID) && agrees(intent, "capability", r.capability) &&
          agrees(intent, "amount_currency", r.amountCurrency) &&
          member(intent, "sequence") == std::to_string(r.sequence)))
      return "a record's facts are not the ones written";
    return "";
  }
  const Members receipt = membersOf(member(top, "receipt").value_or(std::string_view()));
  const evaluation::receiptFacts& c = row.receipt;
  if (!(agrees(receipt, "record_hash", c.recordHash) && agrees(receipt, "intent_id", c.intentID) &&
        agrees(receipt, "tenant_id", c.tenantID) && agrees(receipt, "grant_id", c.grantID) &&
        agrees(receipt, "policy_bundle_hash", c.policyBundleHash) &&
        agrees(receipt, "input_hash", c.inputHash) &&
        agrees(receipt, "engine_version", c.engineVersion) && c.sequence == row.sequence))
    return "a receipt's facts are not the ones written";
  return "";
}

}  // namespace vesk::testing
