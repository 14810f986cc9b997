#pragma once
// Writes valid, really signed exports for tests, examples and benchmarks, so that a test states
// its case and not hundreds of bytes of JSON. Not part of the veskverify program.

#include <cstdint>
#include <string>
#include <vector>

#include "model/export.h"
#include "util/text.h"

namespace vesk::testing {

// An Ed25519 key pair from a fixed 32-byte seed.
struct KeyPair {
  Bytes seed;
  Bytes pub;
};
KeyPair keyFromSeed(uint8_t fill);
// The fixed test key of the log.
const KeyPair& logKey();
// An Ed25519 signature over msg.
Bytes sign(const KeyPair& key, std::string_view msg);

// A plain entry of tenant "tenant-acme" at the given sequence.
EntryView sampleEntry(uint64_t sequence, const std::string& tenant = "tenant-acme");

// Fills chain_hash and leaf of every entry in order (from the genesis link).
void linkEntries(std::vector<EntryView>& entries);

// A head over the first `size` entries, signed with key.
TreeHead signedHead(const std::vector<EntryView>& entries, size_t size, const KeyPair& key,
                    const std::string& tenant = "tenant-acme");

// Re-signs a head after its fields were changed.
void resign(TreeHead& head, const KeyPair& key = logKey());

// A complete export over `entries` (linked here), with a published head over all of them, the
// log key embedded, and one anchor over the published head carrying a noop timestamp unless
// withAnchor is false (then the header and head declare pre_anchor).
ExportFile makeExport(std::vector<EntryView> entries, bool withAnchor = true);

// Moves the export's published head to the instant signedAt (RFC 3339), signs it again and puts
// every anchor over it, so that the export verifies as it did.
void signHeadAt(ExportFile& exp, std::string_view signedAt);

// n sample entries with sequences 1..n.
std::vector<EntryView> sampleEntries(size_t n);

// n sample entries of `tenant` with sequences 1..n.
std::vector<EntryView> tenantEntries(const std::string& tenant, size_t n);

// makeExport over the entries, its head signed at signedAt (signHeadAt): it verifies without
// further options.
ExportFile exportSignedAt(std::vector<EntryView> entries, std::string_view signedAt);

// The export as JSON Lines, every line ending in a newline.
std::string writeExport(const ExportFile& exp);
std::string headerLine(const HeaderView& h);
std::string entryLine(const EntryView& e);
std::string anchorLine(const AnchorView& a);

}  // namespace vesk::testing
