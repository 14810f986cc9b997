#include "verifier/entry_index.h"

#include "verifier/gaps.h"
#include "verifier/shredding.h"

namespace vesk {

void EntryIndex::add(const EntryRef& e, const std::string& headerTenant) {
  if (!foreignTenant && e.TenantID != headerTenant) {
    foreignTenant = ForeignTenant{count, e.Sequence, std::string(e.TenantID)};
  }
  if (e.ActorID.starts_with(kEncryptedPrefix)) ++protectedEntries;
  tombstoned.push_back(e.Tombstone.has_value());
  if (e.Tombstone) {
    ++tombstones;
    std::string fault;
    const bool describe = tombstoneFaults.size() <= kMaxErrors;
    if (tombstoneFault(e.Sequence, *e.Tombstone, describe ? &fault : nullptr)) {
      if (describe) tombstoneFaults.push_back(std::move(fault));
    } else {
      usable.push_back(Tombstone{e.Sequence, *e.Tombstone});
    }
  }
  if (e.Capability == kKeyShredCapability) {
    shredEvents.push_back(ShredEventView{std::string(e.TenantID), e.Sequence, e.OccurredAt});
  }
  sequences.push_back(e.Sequence);
  ++count;
}

EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant) {
  EntryIndex idx;
  idx.sequences.reserve(entries.size());
  idx.tombstoned.reserve(entries.size());
  for (const EntryView& e : entries) idx.add(refOf(e), headerTenant);
  return idx;
}

}  // namespace vesk
