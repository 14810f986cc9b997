/*
 * Builds a signed export in two passes, because the header comes first but holds a root over every
 * entry. The first pass chains the entries and writes their lines to a side file, keeping only the
 * leaf digests in memory. The second writes the header, copies the side file behind it and appends
 * the anchors. Every head is computed from a prefix of the same digests, so earlier anchors and
 * the final one describe one growing tree.
 */
#include "support/export_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "json/writer.h"
#include "model/head.h"
#include "support/merkle_reference.h"
#include "verifier/chain.h"

namespace vesk::testing {
namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
Error ioError(const std::string& what, const std::string& path) {
  return Error(strf("%s %s: %s", what, path, std::strerror(errno)));
}

Status writeText(FILE* f, std::string_view s, const std::string& path) {
  if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) return ioError("write", path);
  return std::nullopt;
}

// The root over the first k leaf digests.
std::string prefixRoot(const std::vector<hash::Digest>& leaves, size_t k) {
  // With no leaf to reduce, the root is the SHA-256 of kEmptyTree.
  if (k == 0) return hash::SHA256Hex(hash::kEmptyTree);
  // Reduces a copy, since parentLevel shrinks the level in place and the caller needs the leaves
  // again for other prefixes.
  std::vector<hash::Digest> level(leaves.begin(), leaves.begin() + static_cast<ptrdiff_t>(k));
  while (level.size() > 1) hash::parentLevel(level);
  return hash::hexDigest(level[0]);
}

TreeHead bulkHead(const std::vector<hash::Digest>& leaves, size_t size, const std::string& tenant) {
  TreeHead h;
  h.Algorithm = "ed25519";
  h.LogID = hash::DeriveLogID(tenant);
  h.RootHash = prefixRoot(leaves, size);
  h.TreeSize = size;
  h.Index = size;  // sequences run from 1 without holes
  h.SignedAt = *parseRFC3339("2024-06-01T12:00:00Z");
  // One second per entry, so a larger tree is signed later: a head of size 90 carries 12:01:30.
  h.SignedAt.seconds += static_cast<int64_t>(size);
  resign(h);
  return h;
}

AnchorView bulkAnchor(const TreeHead& head, size_t witnesses) {
  AnchorView a;
  a.Head = head;
  a.KeyID = "log-key-1";
  a.Algorithm = "ed25519";
  TimestampView ts;
  ts.Authority = "noop";
  ts.Digest = hash::SHA256Hex(HeadPayload(head));
  ts.TimeAt = head.SignedAt;
  ts.Noop = true;
  a.Timestamp = ts;
  // Witnesses countersign the same payload that the log signed and the timestamp digest covers.
  const std::string payload = HeadPayload(head);
  for (size_t j = 0; j < witnesses; ++j) {
    WitnessView w;
    w.WitnessID = witnessID(j);
    w.PublicKey = witnessKey(j).pub;
    w.Signature = sign(witnessKey(j), payload);
    w.SignedAt = head.SignedAt;
    w.KeyHolder = "independent-operator-" + std::to_string(j);
    a.Witnesses.push_back(std::move(w));
  }
  return a;
}

// Writes the linked entry lines to path and returns their leaf digests.
Expected<std::vector<hash::Digest>> writeEntryLines(const std::string& path,
                                                    const BulkExportSpec& spec) {
  FilePtr f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return ioError("create", path);
  std::vector<hash::Digest> leaves;
  leaves.reserve(spec.entries);
  std::string prev, pre, out;
  for (size_t i = 1; i <= spec.entries; ++i) {
    EntryView e = spec.entry ? spec.entry(i) : bulkEntry(i, spec.entryBytes);
    // Only generated entries take spec.tenant; supplied ones keep their own, which should equal it
    // because the header and heads use spec.tenant.
    if (!spec.entry) e.TenantID = spec.tenant;
    pre.clear();
    if (auto err = preimage(e, pre)) return *err;
    // The chain hash depends on the previous entry, and the first link starts from an empty
    // string, so entries must be made in order. The leaf covers this entry's preimage alone.
    e.ChainHash = hash::Chain(prev, pre);
    e.Leaf = hash::SHA256Hex(pre);
    leaves.push_back(hash::leafDigest(e.Leaf));
    prev = e.ChainHash;
    out += entryLine(e);
    out += '\n';
    // Writes in batches of about 1 MiB: with 500-byte lines, that is one write for roughly 2,100
    // entries.
    if (out.size() >= (1u << 20)) {
      if (auto err = writeText(f.get(), out, path)) return *err;
      out.clear();
    }
  }
  if (auto err = writeText(f.get(), out, path)) return *err;
  // Flushed here because the closer runs inside unique_ptr, which discards the result of fclose,
  // and a late write error would go unnoticed.
  if (std::fflush(f.get()) != 0) return ioError("write", path);
  return leaves;
}

}  // namespace

KeyPair witnessKey(size_t j) {
  // Witness 0 is filled with 0x60, witness 1 with 0x61. The cast wraps at 256, so j = 226 gives
  // 0x42, the log key's own fill; keep j below that for distinct keys.
  return keyFromSeed(static_cast<uint8_t>(0x60 + j));
}

std::string witnessID(size_t j) {
  return "witness-" + std::to_string(j);
}

EntryView bulkEntry(uint64_t sequence, size_t entryBytes) {
  EntryView e;
  const std::string n = std::to_string(sequence);
  e.TenantID = "tenant-acme";
  e.Sequence = sequence;
  e.RecordHash = hash::SHA256Hex("record-" + n);
  e.IntentID = "intent-" + n;
  e.ActorID = "actor-" + std::to_string(sequence % 9973);
  e.Capability = sequence % 3 == 0 ? "payments.transfer" : "files.read";
  e.Tier = static_cast<int64_t>(sequence % 6) - 1;
  e.Allowed = sequence % 7 != 0;
  e.GrantID = "grant-" + std::to_string(sequence % 101);
  if (sequence % 4 == 0) {
    // Amounts run from -500000 to 499999, so both signs occur: sequence 4 gives 548 - 500000 =
    // -499452.
    e.AmountMinor = static_cast<int64_t>(sequence * 137 % 1000000) - 500000;
    e.AmountCurrency = sequence % 8 == 0 ? "EUR" : "USD";
  }
  e.OccurredAt =
      *parseRFC3339(sequence % 2 ? "2024-05-01T10:00:00.25+02:00" : "2024-05-01T08:00:00.125Z");
  e.OccurredAt.seconds += static_cast<int64_t>(sequence);
  e.LinkedAt = e.OccurredAt;
  // Linking falls on the next whole second, which is always after the occurrence: 08:00:01.25 is
  // linked at 08:00:02.
  e.LinkedAt.nanos = 0;
  e.LinkedAt.seconds += 1;
  // Fixed-size parts of a line: keys, punctuation, the record hash, the chain link and the leaf.
  // What is left of entryBytes goes into the intent identifier, which carries a character that
  // the canonical form escapes.
  const size_t used = 470 + e.ActorID.size() + e.GrantID.size() + e.Capability.size() +
                      2 * n.size() + (e.AmountMinor ? 38 : 0);
  // Nothing is cut when the fields already exceed entryBytes. For sequence 5 and 500 bytes, used
  // is 470 + 7 + 7 + 10 + 2 = 496, so four x's go between the slash and the ampersand.
  if (entryBytes > used) e.IntentID += "/" + std::string(entryBytes - used, 'x') + "&";
  return e;
}

Status writeBulkExport(const std::string& path, const BulkExportSpec& spec) {
  const std::string bodyPath = path + ".entries";
  auto leaves = writeEntryLines(bodyPath, spec);
  if (!leaves) return leaves.error();

  HeaderView h;
  h.SignatureAlgorithm = "ed25519";
  h.Schema = std::string(kSchemaV3);
  h.TenantID = spec.tenant;
  h.LogID = hash::DeriveLogID(h.TenantID);
  h.ExportedAt = *parseRFC3339("2024-06-02T08:00:00Z");
  h.EntryCount = spec.entries;
  h.PublicKey = hexEncode(logKey().pub);
  h.Head = bulkHead(*leaves, spec.entries, spec.tenant);

  FilePtr out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) return ioError("create", path);
  if (auto err = writeText(out.get(), headerLine(h) + "\n", path)) return err;
  FilePtr body(std::fopen(bodyPath.c_str(), "rb"), std::fclose);
  if (!body) return ioError("open", bodyPath);
  std::vector<char> buf(1u << 20);
  for (;;) {
    size_t got = std::fread(buf.data(), 1, buf.size(), body.get());
    if (got == 0) break;
    if (auto err = writeText(out.get(), std::string_view(buf.data(), got), path)) return err;
  }
  // The side file is closed before it is removed; its leaf digests are all that the anchors below
  // still need.
  body.reset();
  std::remove(bodyPath.c_str());
  for (size_t k : spec.earlierAnchors) {
    AnchorView a = bulkAnchor(bulkHead(*leaves, k, spec.tenant), spec.witnesses);
    if (auto err = writeText(out.get(), anchorLine(a) + "\n", path)) return err;
  }
  // Reuses the header's head itself, so the final anchor matches the published one in every field
  // and in its signature.
  AnchorView last = bulkAnchor(h.Head, spec.witnesses);
  if (auto err = writeText(out.get(), anchorLine(last) + "\n", path)) return err;
  if (std::fflush(out.get()) != 0) return ioError("write", path);
  return std::nullopt;
}

std::string bulkWitnessTrust(const BulkExportSpec& spec) {
  // Keys are written in hex here, while the anchor lines carry the same witness keys in base64.
  json::Writer w;
  w.beginObject();
  for (size_t j = 0; j < spec.witnesses; ++j) {
    w.key(witnessID(j)).string(hexEncode(witnessKey(j).pub));
  }
  w.endObject();
  return w.take() + "\n";
}

}  // namespace vesk::testing
