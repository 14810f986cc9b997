#include "model/export.h"

namespace vesk {

EntryRef refOf(const EntryView& e) {
  EntryRef r;
  r.TenantID = e.TenantID;
  r.Sequence = e.Sequence;
  r.RecordHash = e.RecordHash;
  r.IntentID = e.IntentID;
  r.ActorID = e.ActorID;
  r.Capability = e.Capability;
  r.Tier = e.Tier;
  r.Allowed = e.Allowed;
  r.GrantID = e.GrantID;
  r.AmountMinor = e.AmountMinor;
  r.AmountCurrency = e.AmountCurrency;
  r.OccurredAt = e.OccurredAt;
  r.LinkedAt = e.LinkedAt;
  r.Tombstone = e.Tombstone;
  r.ChainHash = e.ChainHash;
  r.Leaf = e.Leaf;
  return r;
}

EntryView ownedEntry(const EntryRef& r) {
  EntryView e;
  e.TenantID = r.TenantID;
  e.Sequence = r.Sequence;
  e.RecordHash = r.RecordHash;
  e.IntentID = r.IntentID;
  e.ActorID = r.ActorID;
  e.Capability = r.Capability;
  e.Tier = r.Tier;
  e.Allowed = r.Allowed;
  e.GrantID = r.GrantID;
  e.AmountMinor = r.AmountMinor;
  e.AmountCurrency = r.AmountCurrency;
  e.OccurredAt = r.OccurredAt;
  e.LinkedAt = r.LinkedAt;
  e.Tombstone = r.Tombstone;
  e.ChainHash = r.ChainHash;
  e.Leaf = r.Leaf;
  return e;
}

}  // namespace vesk
