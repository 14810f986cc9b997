#pragma once
// What the checks after the chain need of an export's entries, gathered as the entries are read:
// every sequence number and whether it carries a tombstone, and of the entries that retention and
// shred events concern only what those checks read. It takes a few bytes per entry where the
// entries themselves take hundreds, however many of them carry a tombstone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/export.h"
#include "model/findings.h"

namespace vesk {

struct EntryIndex {
  size_t count = 0;
  // The sequence of every entry, in file order.
  std::vector<uint64_t> sequences;
  // Whether the entry at each position in file order carries a tombstone.
  std::vector<bool> tombstoned;
  // How many entries carry a tombstone.
  int64_t tombstones = 0;
  // A well-formed tombstone and the sequence of the entry that carries it.
  struct Tombstone {
    uint64_t sequence = 0;
    TombstoneView tombstone;
  };
  // The well-formed tombstones, in file order.
  std::vector<Tombstone> usable;
  // What is wrong with each tombstone that is not well formed, in file order: only the first
  // kMaxErrors + 1, as a result shows no more errors than that.
  std::vector<std::string> tombstoneFaults;
  // The entries recording a key destruction, in file order.
  std::vector<ShredEventView> shredEvents;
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
  void add(const EntryRef& e, const std::string& headerTenant);
};

// The index of a list of entries.
EntryIndex indexEntries(const std::vector<EntryView>& entries, const std::string& headerTenant);

}  // namespace vesk
