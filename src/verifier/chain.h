#pragma once
// Each entry's canonical preimage, its chain link and Merkle leaf, and the root over all entries
// compared with the published head.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/text.h"
#include "verifier/export.h"

namespace vesk {

// What the chain check hands to the driver.
struct chainState {
  std::vector<std::string> leaves;  // recomputed leaf digest per entry; empty text when unbuilt
  std::optional<Error> chainErr;
  std::optional<Error> rootErr;
  std::optional<Error> sigErr;
  std::string recomputed;
  std::vector<std::string> entryErrors;
};

// The canonical bytes of the entry's hashed projection, appended to out. Fails (leaving out
// unchanged) only for a point in time that cannot be written.
Status preimage(const EntryView& e, std::string& out);

// Checks entry e at position i against the previous recomputed link prev; findings go to errs.
// Returns the recomputed link and leaf, or nothing when the preimage could not be built.
struct entryDigests {
  std::string chain;
  std::string leaf;
};
std::optional<entryDigests> checkEntry(size_t i, const EntryView& e, const std::string& prev,
                                       std::vector<std::string>& errs);

// Recomputes links, leaves and the root of all entries, compares them with the published head
// and verifies the head's signature when a key is given.
chainState checkChain(const std::vector<EntryView>& entries, const TreeHead& head,
                      const Bytes& pubKey, std::span<const std::string> algorithms);

}  // namespace vesk
