#pragma once
// Each entry's canonical preimage, its chain link and Merkle leaf, and the root over all entries
// compared with the published head.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "model/export.h"
#include "util/error.h"
#include "util/text.h"
#include "verifier/held_lines.h"

namespace vesk {

// What the chain check hands to the driver.
struct chainState {
  // The Merkle tree over the recomputed leaf digest texts, one per entry in file order (an entry
  // whose preimage was not built counts as the empty text); empty when there are no entries.
  hash::MerkleTree tree;
  std::optional<Error> chainErr;
  std::optional<Error> rootErr;
  std::optional<Error> sigErr;
  std::string recomputed;
  // The chain findings after the first, in the order found. A result shows at most 25 errors, so
  // only as many are kept as can still reach it.
  std::vector<std::string> entryErrors;
};

// The canonical bytes of the entry's hashed projection, appended to out. Fails (leaving out
// unchanged) only for a point in time that cannot be written.
Status preimage(const EntryRef& e, std::string& out);
Status preimage(const EntryView& e, std::string& out);

// The part of an entry's check that does not depend on the entries before it: its preimage, its
// leaf digest text and the Merkle leaf over that text; and, where the link of the entry before
// was known from the export, the entry's link computed from it ahead of time.
struct entryPrep {
  bool built = false;     // false when the preimage could not be built (see error)
  std::string error;      // why not
  bool streamed = false;  // the preimage was too long to keep: pre is empty, leaf is its digest
  std::string pre;        // the canonical preimage, unless streamed
  char leaf[64];          // the leaf digest text
  hash::Digest node;      // the Merkle leaf digest
  // The link computed from linkFrom, the previous link as the export states it (or the genesis
  // text); it counts only if the chain's recomputed previous link turns out to be that text.
  // Never for a streamed preimage.
  bool speculated = false;
  bool hashed = false;  // leaf and link are computed (writeEntry leaves them to hashEntry)
  size_t linkFromSize = 0;
  char linkFrom[64];
  char link[64];
};

// The texts an entry's points in time were read from, where each is already its canonical form
// (what appendRFC3339 writes for it); empty where not known to be. The preimage then takes them
// as they are.
struct EntryTimeTexts {
  std::string_view occurredAt, linkedAt;
};

// Fills p for entry e, reusing p's storage; with linkFrom (64 characters at most), also the
// entry's link as if the previous link were linkFrom. Without withNode the Merkle leaf is left to
// leafNode or leafNodes. Safe to call for different entries on different threads at once.
void prepareEntry(const EntryRef& e, entryPrep& p,
                  std::optional<std::string_view> linkFrom = std::nullopt, bool withNode = true,
                  const EntryTimeTexts& times = {});
// prepareEntry without withNode in two steps, so that two entries can be hashed at once: writes
// the entry's preimage, then hashes its leaf and its link computed ahead. Every entry written
// must be hashed, alone or with another, before its preparation is read.
void writeEntry(const EntryRef& e, entryPrep& p, std::optional<std::string_view> linkFrom,
                const EntryTimeTexts& times = {});
void hashEntry(entryPrep& p);
void hashEntries(entryPrep& a, entryPrep& b);
// The Merkle leaf of a prepared entry (nothing for one whose preimage could not be built), and
// those of two or four built entries at once.
void leafNode(entryPrep& p);
void leafNodes(entryPrep& a, entryPrep& b);
void leafNodes(entryPrep& a, entryPrep& b, entryPrep& c, entryPrep& d);

// The chain check made entry by entry as the entries are read, keeping only one leaf digest per
// entry. Gives the same chain state as checkChain over the same entries.
class ChainBuilder {
 public:
  // Keeps of the Merkle tree's lowest levels only a node over each block of eight entries and
  // where the block's first entry line starts, for an export that can be read again (see
  // MerkleTree). Called before the first entry.
  void keepBlocksOnly() { tree_.keepBlocksOnly(); }
  // For an export that cannot be read again: keeps only blocks of the tree as keepBlocksOnly
  // does, and of each finished block whichever takes less room, the nodes a prefix ending inside
  // it needs or its entry lines, which heldLines() gives back. Called before the first entry.
  void holdLines();
  // The entry lines held, to read blocks again from; the places the tree keeps count in it.
  ByteSource& heldLines() { return *held_; }
  // Makes room for about n entries at once.
  void reserve(size_t n) { tree_.reserve(n); }
  // Checks the next entry in file order.
  void add(const EntryRef& e);
  // The same with the entry already prepared by prepareEntry; `from` is where its line starts,
  // and `line` its text without surrounding white space (read only when lines are held).
  void add(const EntryRef& e, const entryPrep& p, uint64_t from = 0, std::string_view line = {});
  size_t size() const { return tree_.size(); }
  // True while no entry was found at fault; an export with such an entry does not verify.
  bool faultless() const { return errs_.empty(); }
  // Compares the root with the published head, verifies its signature when a key is given, and
  // hands over the state.
  chainState finish(const TreeHead& head, const Bytes& pubKey,
                    std::span<const std::string> algorithms);

 private:
  bool full() const;
  void finding(std::string text);
  // Adds the entry's Merkle leaf, and holds its line when lines are held.
  void addLeaf(const hash::Digest& node, uint64_t from, std::string_view line) {
    if (held_) return holdLeaf(node, line);
    tree_.add(node, from);
  }
  void holdLeaf(const hash::Digest& node, std::string_view line);

  hash::MerkleTree::Builder tree_;
  std::unique_ptr<HeldLines> held_;
  std::vector<std::string> errs_;
  char prev_[64];
  bool havePrev_ = false;
  uint64_t prevSeq_ = 0;
  uint64_t lastSeq_ = 0;
  entryPrep prep_;
  std::string part_;  // a long preimage, written again part by part for the chain link
};

// Recomputes links, leaves and the root of all entries, compares them with the published head
// and verifies the head's signature when a key is given.
chainState checkChain(const std::vector<EntryView>& entries, const TreeHead& head,
                      const Bytes& pubKey, std::span<const std::string> algorithms);

}  // namespace vesk
