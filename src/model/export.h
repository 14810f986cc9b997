#pragma once
// A loaded export: its header, entries and anchors with every JSON key of the export format.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"
#include "util/timepoint.h"

namespace vesk {

inline constexpr std::string_view kSchemaV3 = "vesk.export/v3";
inline constexpr std::string_view kSchemaV2 = "vesk.export/v2";

// A signed tree head, as published in the header or carried by an anchor.
struct TreeHead {
  std::string Algorithm;   // "algorithm", left out when empty
  std::string LogID;       // "log_id"
  uint64_t Index = 0;      // "index"
  std::string RootHash;    // "root_hash"
  uint64_t TreeSize = 0;   // "tree_size"
  Time SignedAt;           // "signed_at"
  bool PreAnchor = false;  // "pre_anchor", left out when false
  Bytes Signature;         // "signature", base64, left out when empty
};

struct TimestampView {
  std::string Authority;  // "authority"
  std::string Digest;     // "digest"
  Time TimeAt;            // "time"
  Bytes Token;            // "token", base64, left out when empty
  bool Noop = false;      // "noop", left out when false
  std::string Verified;   // "verified", left out when empty
};

struct WitnessView {
  std::string WitnessID;  // "witness_id"
  Bytes PublicKey;        // "public_key", base64, left out when empty
  Bytes Signature;        // "signature", base64
  Time SignedAt;          // "signed_at"
  std::string KeyHolder;  // "key_holder", left out when empty
};

struct TombstoneView {
  uint64_t FromSequence = 0;  // "from_sequence"
  uint64_t ToSequence = 0;    // "to_sequence"
  std::string Reason;         // "reason"
  std::string AuthorizedBy;   // "authorised_by"
  std::string PolicyID;       // "policy_id", left out when empty
  uint64_t RecordCount = 0;   // "record_count", left out when 0
  uint64_t ReceiptCount = 0;  // "receipt_count", left out when 0
  Time RemovedAt;             // "removed_at"
};

struct HeaderView {
  std::string SignatureAlgorithm;  // "signature_algorithm"
  std::string Schema;              // "schema"
  std::string LogID;               // "log_id"
  std::string TenantID;            // "tenant_id"
  Time ExportedAt;                 // "exported_at"
  uint64_t EntryCount = 0;         // "entry_count"
  TreeHead Head;                   // "head"; absent or null gives an all-empty head
  std::string PublicKey;           // "public_key"
  bool PreAnchor = false;          // "pre_anchor"
};

struct EntryView {
  std::string TenantID;                    // "tenant_id"
  uint64_t Sequence = 0;                   // "sequence"
  std::string RecordHash;                  // "record_hash"
  std::string IntentID;                    // "intent_id"
  std::string ActorID;                     // "actor_id"
  std::string Capability;                  // "capability"
  int64_t Tier = 0;                        // "tier" (a RiskTier)
  bool Allowed = false;                    // "allowed"
  std::string GrantID;                     // "grant_id"
  int64_t AmountMinor = 0;                 // "amount_minor"
  std::string AmountCurrency;              // "amount_currency"
  Time OccurredAt;                         // "occurred_at"
  Time LinkedAt;                           // "linked_at"
  std::optional<TombstoneView> Tombstone;  // "tombstone"; absent or null means none
  std::string ChainHash;                   // "chain_hash"
  std::string Leaf;                        // "leaf"
};

// An entry as read from its line: the same fields, each text a view of the line it was read
// from (or of the decoded copy of a text with escapes), valid only as long as that line is. It
// spares copying every text of every entry where the entries are not kept.
struct EntryRef {
  std::string_view TenantID;
  uint64_t Sequence = 0;
  std::string_view RecordHash;
  std::string_view IntentID;
  std::string_view ActorID;
  std::string_view Capability;
  int64_t Tier = 0;
  bool Allowed = false;
  std::string_view GrantID;
  int64_t AmountMinor = 0;
  std::string_view AmountCurrency;
  Time OccurredAt;
  Time LinkedAt;
  std::optional<TombstoneView> Tombstone;
  std::string_view ChainHash;
  std::string_view Leaf;
};

namespace detail {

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

}  // namespace detail

// An entry seen as an EntryRef, whose texts are views of e's: valid as long as e is unchanged.
EntryRef refOf(const EntryView& e);

// The witnesses of an anchor line kept as the text they were read from, each decoded only when it
// is looked at: one line may hold a million of them, each taking a few bytes of text and a hundred
// once decoded.
class WitnessText {
 public:
  virtual ~WitnessText() = default;
  // Calls each(j, w) for every witness w in order, j counting from 0; w is valid during the call.
  virtual void forEach(const std::function<void(size_t, const WitnessView&)>& each) const = 0;
};

struct AnchorView {
  TreeHead Head;                           // "head"
  std::string KeyID;                       // "key_id"
  std::string Algorithm;                   // "algorithm"
  std::optional<TimestampView> Timestamp;  // "timestamp"
  std::vector<WitnessView> Witnesses;      // "witnesses", when decoded
  // "witnesses" as text instead, for a long line; Witnesses is then empty.
  std::shared_ptr<const WitnessText> WitnessesText;
};

// Calls each(j, w) for every witness of the anchor in order, however they are kept.
inline void forEachWitness(const AnchorView& a,
                           const std::function<void(size_t, const WitnessView&)>& each) {
  if (a.WitnessesText) {
    a.WitnessesText->forEach(each);
    return;
  }
  for (size_t j = 0; j < a.Witnesses.size(); ++j) each(j, a.Witnesses[j]);
}

struct ExportFile {
  std::string Path;  // left empty by the loader
  HeaderView Header;
  std::vector<EntryView> Entries;
  std::vector<AnchorView> Anchors;
};

}  // namespace vesk
