#include "evaluation/facts.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vesk::evaluation {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

bool inside(std::string_view s, std::string_view base) {
  std::less_equal<const char*> le;
  return le(base.data(), s.data()) && le(s.data() + s.size(), base.data() + base.size());
}

}  // namespace

std::string_view textArena::keep(std::string_view s) {
  if (s.empty()) return {};
  if (!base_.empty() && inside(s, base_)) return s;
  if (s.size() > left_) {
    size_t size = std::max(kChunkBytes, s.size());
    chunks_.push_back(std::make_unique<char[]>(size));
    cur_ = chunks_.back().get();
    left_ = size;
  }
  std::memcpy(cur_, s.data(), s.size());
  std::string_view kept(cur_, s.size());
  cur_ += s.size();
  left_ -= s.size();
  return kept;
}

recordFacts factsOf(const sealedWire& w) {
  recordFacts f;
  f.recordHash = w.record.s("record_hash");
  f.tenantID = w.intent.s("tenant_id");
  f.intentID = w.intent.s("intent_id");
  f.actorID = w.intent.s("actor_id");
  f.capability = w.intent.s("capability");
  f.amountCurrency = w.intent.s("amount_currency");
  f.sequence = w.intent.u("sequence");
  f.tier = w.intent.i("tier");
  f.amountMinor = w.intent.i("amount_minor");
  f.allowed = w.decision.b("allowed");
  f.sealedAt = w.record.t("sealed_at");
  f.policyBundleHash = w.record.s("policy_bundle_hash");
  f.inputHash = w.record.s("input_hash");
  f.engineVersion = w.record.s("engine_version");
  return f;
}

receiptFacts receiptFactsOf(const wireObject& w) {
  receiptFacts f;
  f.recordHash = w.s("record_hash");
  f.intentID = w.s("intent_id");
  f.tenantID = w.s("tenant_id");
  f.grantID = w.s("grant_id");
  f.policyBundleHash = w.s("policy_bundle_hash");
  f.inputHash = w.s("input_hash");
  f.engineVersion = w.s("engine_version");
  f.sequence = w.u("sequence");
  return f;
}

void keepRow(sidecarRow& row, textArena& arena) {
  row.key = arena.keep(row.key);
  if (row.isRecord) {
    recordFacts& r = row.record;
    for (std::string_view* s :
         {&r.recordHash, &r.tenantID, &r.intentID, &r.actorID, &r.capability, &r.amountCurrency,
          &r.policyBundleHash, &r.inputHash, &r.engineVersion}) {
      *s = arena.keep(*s);
    }
    return;
  }
  receiptFacts& c = row.receipt;
  for (std::string_view* s : {&c.recordHash, &c.intentID, &c.tenantID, &c.grantID,
                              &c.policyBundleHash, &c.inputHash, &c.engineVersion}) {
    *s = arena.keep(*s);
  }
}

entryFacts factsOf(const EntryView& e, textArena& arena) {
  entryFacts f;
  f.recordHash = arena.keep(e.RecordHash);
  f.tenantID = arena.keep(e.TenantID);
  f.intentID = arena.keep(e.IntentID);
  f.actorID = arena.keep(e.ActorID);
  f.capability = arena.keep(e.Capability);
  f.grantID = arena.keep(e.GrantID);
  f.amountCurrency = arena.keep(e.AmountCurrency);
  f.sequence = e.Sequence;
  f.tier = e.Tier;
  f.amountMinor = e.AmountMinor;
  f.allowed = e.Allowed;
  f.tombstone = e.Tombstone.has_value();
  f.occurredAt = e.OccurredAt;
  return f;
}

}  // namespace vesk::evaluation
