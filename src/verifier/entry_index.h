#pragma once
// What the checks after the chain need of an export's entries, gathered as the entries are read:
// every sequence number, and whole only the few entries that retention and shred events concern.
// It takes a few bytes per entry where the entries themselves take hundreds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/export.h"

namespace vesk {

struct EntryIndex {
  size_t count = 0;
  // The sequence of every entry, in file order.
  std::vector<uint64_t> sequences;
  // Entries that carry a tombstone or the key-shred capability, in file order.
  std::vector<EntryView> notable;
  std::vector<size_t> notablePositions;  // their positions in file order
  // Entries whose actor identifier is journal-encrypted.
  int64_t protectedEntries = 0;
  // The first entry whose tenant differs from the header's.
  struct ForeignTenant {
    size_t index = 0;
    uint64_t sequence = 0;
    std::string tenant;
  };
  std::optional<ForeignTenant> foreignTenant;

  // Records the next entry in file order; headerTenant is the header's tenant identifier.
  void add(const EntryView& e, const std::string& headerTenant);
};

// The index of a list of entries.
EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant);

}  // namespace vesk
