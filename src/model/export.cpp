#include "model/export.h"

namespace vesk {
namespace {

// The fields of one kind of entry record set from another's, each text converted on the way.
template <typename To, typename From>
To convertEntry(const From& f) {
  To t;
  t.TenantID = f.TenantID;
  t.Sequence = f.Sequence;
  t.RecordHash = f.RecordHash;
  t.IntentID = f.IntentID;
  t.ActorID = f.ActorID;
  t.Capability = f.Capability;
  t.Tier = f.Tier;
  t.Allowed = f.Allowed;
  t.GrantID = f.GrantID;
  t.AmountMinor = f.AmountMinor;
  t.AmountCurrency = f.AmountCurrency;
  t.OccurredAt = f.OccurredAt;
  t.LinkedAt = f.LinkedAt;
  t.Tombstone = f.Tombstone;
  t.ChainHash = f.ChainHash;
  t.Leaf = f.Leaf;
  return t;
}

}  // namespace

EntryRef refOf(const EntryView& e) {
  return convertEntry<EntryRef>(e);
}

EntryView ownedEntry(const EntryRef& r) {
  return convertEntry<EntryView>(r);
}

}  // namespace vesk
