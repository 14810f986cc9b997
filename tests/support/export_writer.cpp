/*
 * Makes exports in stages that depend on each other: entries are linked, heads are built from the
 * resulting leaves and signed, anchors wrap a head, and the line writers turn the finished views
 * into JSON. A head's signature and a timestamp's digest both cover HeadPayload, so a change to a
 * signed field calls for renewing both. Keys come from fixed seeds, times from constants or the
 * caller, and Ed25519 signing is deterministic, so equal input gives equal bytes. The writers
 * print what the views hold without recomputing it, so a test can alter a field after signing and
 * see it in the output.
 */
#include "support/export_writer.h"

#include <openssl/evp.h>

#include <memory>

#include "hash/digest.h"
#include "hash/merkle.h"
#include "json/writer.h"
#include "model/head.h"
#include "support/merkle_reference.h"
#include "verifier/chain.h"

namespace vesk::testing {

// All 32 seed bytes equal fill. An Ed25519 raw private key is this seed, and OpenSSL derives the
// public key from it, so the same fill gives the same pair in every run.
KeyPair keyFromSeed(uint8_t fill) {
  KeyPair k;
  k.seed.assign(32, fill);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.seed.data(), 32), EVP_PKEY_free);
  size_t len = 32;
  k.pub.resize(32);
  EVP_PKEY_get_raw_public_key(pkey.get(), k.pub.data(), &len);
  return k;
}

const KeyPair& logKey() {
  // Derived on first use and kept for the whole run, so the returned reference stays valid and can
  // serve as a default argument.
  static const KeyPair k = keyFromSeed(0x42);
  return k;
}

Bytes sign(const KeyPair& key, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), 32), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL therefore accepts the message
  // only in the one-shot EVP_DigestSign call below, not in pieces.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
  Bytes sig(64);
  size_t len = sig.size();
  EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(msg.data()),
                 msg.size());
  return sig;
}

EntryView sampleEntry(uint64_t sequence, const std::string& tenant) {
  EntryView e;
  e.TenantID = tenant;
  e.Sequence = sequence;
  std::string n = std::to_string(sequence);
  e.RecordHash = hash::SHA256Hex("record-" + n);
  e.IntentID = "intent-" + n;
  e.ActorID = "actor-" + n;
  e.Capability = "files.read";
  e.Tier = 1;
  e.Allowed = true;
  e.GrantID = "grant-" + n;
  e.OccurredAt = *parseRFC3339("2024-05-01T10:00:00Z");
  // Entries are one second apart: sequence 5 occurs at 10:00:05. Linking carries the same instant.
  e.OccurredAt.seconds += static_cast<int64_t>(sequence);
  e.LinkedAt = e.OccurredAt;
  return e;
}

void signHeadAt(ExportFile& exp, std::string_view signedAt) {
  // The parse result is dereferenced directly, so signedAt must be valid RFC 3339.
  exp.Header.Head.SignedAt = *parseRFC3339(signedAt);
  resign(exp.Header.Head);
  for (AnchorView& a : exp.Anchors) {
    // Every anchor receives the published head, including one that stood over a smaller tree
    // before.
    a.Head = exp.Header.Head;
    if (a.Timestamp) {
      // Renewing the digest and time is enough for the noop timestamps makeExport adds; a token or
      // a witness signature is left as it is.
      a.Timestamp->Digest = hash::SHA256Hex(HeadPayload(a.Head));
      a.Timestamp->TimeAt = a.Head.SignedAt;
    }
  }
}

std::vector<EntryView> sampleEntries(size_t n) {
  std::vector<EntryView> out;
  for (size_t i = 1; i <= n; ++i) out.push_back(sampleEntry(i));
  return out;
}

std::vector<EntryView> tenantEntries(const std::string& tenant, size_t n) {
  std::vector<EntryView> out;
  for (size_t i = 1; i <= n; ++i) out.push_back(sampleEntry(i, tenant));
  return out;
}

ExportFile exportSignedAt(std::vector<EntryView> entries, std::string_view signedAt) {
  ExportFile exp = makeExport(std::move(entries));
  signHeadAt(exp, signedAt);
  return exp;
}

// Overwrites existing links and leaves. Changing entry 3 of 5 alters its own leaf and the chain
// hashes of entries 3 to 5, so the whole list is linked again from the start.
void linkEntries(std::vector<EntryView>& entries) {
  std::string prev;
  for (auto& e : entries) {
    std::string pre;
    (void)preimage(e, pre);
    e.ChainHash = hash::Chain(prev, pre);
    e.Leaf = hash::SHA256Hex(pre);
    prev = e.ChainHash;
  }
}

void resign(TreeHead& head, const KeyPair& key) {
  head.Signature = sign(key, HeadPayload(head));
}

TreeHead signedHead(const std::vector<EntryView>& entries, size_t size, const KeyPair& key,
                    const std::string& tenant) {
  TreeHead h;
  h.Algorithm = "ed25519";
  h.LogID = hash::DeriveLogID(tenant);
  std::vector<std::string> leaves;
  // Reads the leaves that linkEntries fills, so linking must come first. A size beyond the list
  // takes the leaves there are: three entries with size 5 give a root over three, a tree size of 5
  // and index 0.
  for (size_t i = 0; i < size && i < entries.size(); ++i) leaves.push_back(entries[i].Leaf);
  h.RootHash = hash::MerkleRoot(leaves);
  h.TreeSize = size;
  // The index is the sequence of the last covered entry, not a count: sequences 1, 2 and 5 with
  // size 3 give index 5.
  h.Index = size > 0 && size <= entries.size() ? entries[size - 1].Sequence : 0;
  h.SignedAt = *parseRFC3339("2024-05-01T12:00:00Z");
  resign(h, key);
  return h;
}

ExportFile makeExport(std::vector<EntryView> entries, bool withAnchor) {
  linkEntries(entries);
  ExportFile exp;
  HeaderView& h = exp.Header;
  h.SignatureAlgorithm = "ed25519";
  h.Schema = std::string(kSchemaV3);
  // The first entry decides the tenant, and through it the log ID in both header and head; an
  // empty export falls back to the default tenant.
  h.TenantID = entries.empty() ? "tenant-acme" : entries.front().TenantID;
  h.LogID = hash::DeriveLogID(h.TenantID);
  h.ExportedAt = *parseRFC3339("2024-05-02T08:00:00Z");
  h.EntryCount = entries.size();
  h.PublicKey = hexEncode(logKey().pub);
  h.Head = signedHead(entries, entries.size(), logKey(), h.TenantID);
  if (withAnchor) {
    AnchorView a;
    a.Head = h.Head;
    a.KeyID = "log-key-1";
    a.Algorithm = "ed25519";
    TimestampView ts;
    ts.Authority = "noop";
    ts.Digest = hash::SHA256Hex(HeadPayload(a.Head));
    ts.TimeAt = a.Head.SignedAt;
    ts.Noop = true;
    a.Timestamp = ts;
    exp.Anchors.push_back(a);
  } else {
    h.PreAnchor = true;
    h.Head.PreAnchor = true;
    // signedHead signed the head before the flag was set, so it is signed again in its final form.
    resign(h.Head);
  }
  // Moved last, because the tenant, count and head above are read from entries.
  exp.Entries = std::move(entries);
  return exp;
}

namespace {

// Writes the value for a key the caller has just written. Optional members are left out when empty
// or false, so a test can drop the signature by clearing it.
void writeHead(json::Writer& w, const TreeHead& h) {
  w.beginObject();
  if (!h.Algorithm.empty()) w.key("algorithm").string(h.Algorithm);
  w.key("log_id").string(h.LogID);
  w.key("index").unsignedInteger(h.Index);
  w.key("root_hash").string(h.RootHash);
  w.key("tree_size").unsignedInteger(h.TreeSize);
  w.key("signed_at").time(h.SignedAt);
  if (h.PreAnchor) w.key("pre_anchor").boolean(true);
  if (!h.Signature.empty()) w.key("signature").string(base64Encode(h.Signature));
  w.endObject();
}

}  // namespace

std::string headerLine(const HeaderView& h) {
  json::Writer w;
  w.beginObject().key("type").string("header");
  w.key("schema").string(h.Schema);
  w.key("signature_algorithm").string(h.SignatureAlgorithm);
  w.key("log_id").string(h.LogID);
  w.key("tenant_id").string(h.TenantID);
  w.key("exported_at").time(h.ExportedAt);
  w.key("entry_count").unsignedInteger(h.EntryCount);
  w.key("head");
  writeHead(w, h.Head);
  // Already hex text in the view, unlike the signatures and witness keys, which are raw bytes and
  // are encoded as base64 when written.
  if (!h.PublicKey.empty()) w.key("public_key").string(h.PublicKey);
  if (h.PreAnchor) w.key("pre_anchor").boolean(true);
  w.endObject();
  return w.take();
}

std::string entryLine(const EntryView& e) {
  json::Writer w;
  w.beginObject().key("type").string("entry");
  w.key("tenant_id").string(e.TenantID);
  w.key("sequence").unsignedInteger(e.Sequence);
  w.key("record_hash").string(e.RecordHash);
  w.key("intent_id").string(e.IntentID);
  w.key("actor_id").string(e.ActorID);
  w.key("capability").string(e.Capability);
  w.key("tier").integer(e.Tier);
  w.key("allowed").boolean(e.Allowed);
  w.key("grant_id").string(e.GrantID);
  // Amount and currency are left out independently: a zero amount with currency EUR still prints
  // the currency.
  if (e.AmountMinor != 0) w.key("amount_minor").integer(e.AmountMinor);
  if (!e.AmountCurrency.empty()) w.key("amount_currency").string(e.AmountCurrency);
  w.key("occurred_at").time(e.OccurredAt);
  w.key("linked_at").time(e.LinkedAt);
  if (e.Tombstone) {
    const TombstoneView& t = *e.Tombstone;
    w.key("tombstone").beginObject();
    w.key("from_sequence").unsignedInteger(t.FromSequence);
    w.key("to_sequence").unsignedInteger(t.ToSequence);
    w.key("reason").string(t.Reason);
    w.key("authorised_by").string(t.AuthorizedBy);
    if (!t.PolicyID.empty()) w.key("policy_id").string(t.PolicyID);
    // A zero count is left out, while the sequence range, reason and authoriser are written even
    // when zero or empty.
    if (t.RecordCount) w.key("record_count").unsignedInteger(t.RecordCount);
    if (t.ReceiptCount) w.key("receipt_count").unsignedInteger(t.ReceiptCount);
    w.key("removed_at").time(t.RemovedAt);
    w.endObject();
  }
  w.key("chain_hash").string(e.ChainHash);
  w.key("leaf").string(e.Leaf);
  w.endObject();
  return w.take();
}

std::string anchorLine(const AnchorView& a) {
  json::Writer w;
  w.beginObject().key("type").string("anchor");
  w.key("head");
  writeHead(w, a.Head);
  if (!a.KeyID.empty()) w.key("key_id").string(a.KeyID);
  w.key("algorithm").string(a.Algorithm);
  if (a.Timestamp) {
    const TimestampView& t = *a.Timestamp;
    w.key("timestamp").beginObject();
    w.key("authority").string(t.Authority);
    w.key("digest").string(t.Digest);
    w.key("time").time(t.TimeAt);
    // A noop timestamp made here has no token, so the member is absent and the noop flag stands in
    // the line.
    if (!t.Token.empty()) w.key("token").string(base64Encode(t.Token));
    if (t.Noop) w.key("noop").boolean(true);
    if (!t.Verified.empty()) w.key("verified").string(t.Verified);
    w.endObject();
  }
  // An anchor without witnesses has no witnesses member at all, not an empty array.
  if (!a.Witnesses.empty()) {
    w.key("witnesses").beginArray();
    for (const auto& wi : a.Witnesses) {
      w.beginObject();
      w.key("witness_id").string(wi.WitnessID);
      if (!wi.PublicKey.empty()) w.key("public_key").string(base64Encode(wi.PublicKey));
      w.key("signature").string(base64Encode(wi.Signature));
      w.key("signed_at").time(wi.SignedAt);
      if (!wi.KeyHolder.empty()) w.key("key_holder").string(wi.KeyHolder);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

// Keeps the order of the vectors and does not sort, so a test can shuffle entries. The entry count
// comes from the header and is not taken from the list.
std::string writeExport(const ExportFile& exp) {
  std::string out = headerLine(exp.Header) + "\n";
  for (const auto& e : exp.Entries) out += entryLine(e) + "\n";
  for (const auto& a : exp.Anchors) out += anchorLine(a) + "\n";
  return out;
}

}  // namespace vesk::testing
