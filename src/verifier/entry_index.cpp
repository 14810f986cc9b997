#include "verifier/entry_index.h"

#include "verifier/shredding.h"

namespace vesk {

void EntryIndex::add(const EntryView& e, const std::string& headerTenant) {
  if (!foreignTenant && e.TenantID != headerTenant) {
    foreignTenant = ForeignTenant{count, e.Sequence, e.TenantID};
  }
  if (e.ActorID.starts_with(kEncryptedPrefix)) ++protectedEntries;
  if (e.Tombstone || e.Capability == kKeyShredCapability) {
    notable.push_back(e);
    notablePositions.push_back(count);
  }
  sequences.push_back(e.Sequence);
  ++count;
}

EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant) {
  EntryIndex idx;
  idx.sequences.reserve(entries.size());
  for (const EntryView& e : entries) idx.add(e, headerTenant);
  return idx;
}

}  // namespace vesk
