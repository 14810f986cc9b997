/*
 * Reduces typed record values, receipt wire objects and export entries to small structs of views
 * and numbers. Record and receipt facts start as views into their source, so keepRow must run
 * while that source is still alive; it moves texts outside the arena's base into the arena. Entry
 * texts go through the arena at once. Kept views then depend only on the arena and its base.
 */
#include "evaluation/facts.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vesk::evaluation {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// std::less_equal orders pointers from unrelated buffers, which the built-in <= does not
// guarantee. Both ends are inclusive, so a text that stops exactly at the base's end counts as
// inside.
bool inside(std::string_view s, std::string_view base) {
  std::less_equal<const char*> le;
  return le(base.data(), s.data()) && le(s.data() + s.size(), base.data() + base.size());
}

}  // namespace

std::string_view textArena::keep(std::string_view s) {
  if (s.empty()) return {};
  if (!base_.empty() && inside(s, base_)) return s;
  if (s.size() > left_) {
    // The rest of the current chunk is given up, and earlier chunks stay where they are, so older
    // views hold. A 70000-byte text gets a chunk of exactly 70000 and leaves 0; a 10-byte text
    // after it opens a 65536-byte chunk and leaves 65526.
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

namespace {

// The key numbers of the facts in the record's tables, found once.
struct factKeys {
  // Declared before the key numbers because members are initialized in declaration order and each
  // lookup below uses one of these tables.
  const fieldTable &r = recordTable(), &i = intentTable(), &d = decisionTable();
  int recordHash = r.find("record_hash"), sealedAt = r.find("sealed_at"),
      bundleHash = r.find("policy_bundle_hash"), inputHash = r.find("input_hash"),
      engine = r.find("engine_version");
  int tenantID = i.find("tenant_id"), intentID = i.find("intent_id"), actorID = i.find("actor_id"),
      capability = i.find("capability"), currency = i.find("amount_currency"),
      sequence = i.find("sequence"), tier = i.find("tier"), amount = i.find("amount_minor");
  int allowed = d.find("allowed");
};

}  // namespace

recordFacts sealedFacts(const typedValues& r, const typedValues& i, const typedValues& d) {
  static const factKeys k;
  recordFacts f;
  f.recordHash = r.s(k.recordHash);
  f.tenantID = i.s(k.tenantID);
  f.intentID = i.s(k.intentID);
  f.actorID = i.s(k.actorID);
  f.capability = i.s(k.capability);
  f.amountCurrency = i.s(k.currency);
  f.sequence = i.u(k.sequence);
  f.tier = i.i(k.tier);
  f.amountMinor = i.i(k.amount);
  f.allowed = d.b(k.allowed);
  f.sealedAt = r.t(k.sealedAt);
  f.policyBundleHash = r.s(k.bundleHash);
  f.inputHash = r.s(k.inputHash);
  f.engineVersion = r.s(k.engine);
  return f;
}

recordFacts factsOf(const sealedWire& w) {
  return sealedFacts(w.record.values, w.intent.values, w.decision.values);
}

// The receipt's sequence stays 0 here and has to be set separately from its line.
receiptFacts receiptFactsOf(const wireObject& w) {
  receiptFacts f;
  f.recordHash = w.s("record_hash");
  f.intentID = w.s("intent_id");
  f.tenantID = w.s("tenant_id");
  f.grantID = w.s("grant_id");
  f.policyBundleHash = w.s("policy_bundle_hash");
  f.inputHash = w.s("input_hash");
  f.engineVersion = w.s("engine_version");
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
    // Only the half chosen by isRecord is re-pointed; the other half's views are left untouched.
    return;
  }
  receiptFacts& c = row.receipt;
  for (std::string_view* s : {&c.recordHash, &c.intentID, &c.tenantID, &c.grantID,
                              &c.policyBundleHash, &c.inputHash, &c.engineVersion}) {
    *s = arena.keep(*s);
  }
}

entryFacts factsOf(const EntryRef& e, textArena& arena) {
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
  // Only the presence of a tombstone is kept, not its content.
  f.tombstone = e.Tombstone.has_value();
  f.occurredAt = e.OccurredAt;
  return f;
}

}  // namespace vesk::evaluation
