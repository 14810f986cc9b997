#pragma once
// Crypto-shredding: entries with journal-encrypted identifiers and recorded key destructions.

#include <string_view>
#include <vector>

#include "model/export.h"
#include "model/findings.h"
#include "verifier/entry_check.h"

namespace vesk {

// Prefix of an identifier field encrypted under the tenant's journal key.
inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";
// Capability of the entry that records the destruction of a tenant's journal key.
inline constexpr std::string_view kKeyShredCapability = "journal.key-shred";

// Counts entries whose actor is journal-encrypted, lists the key-shred entries and explains both
// in warnings, over a chain that holds. Never records an error.
class ShreddingCheck final : public EntryCheck {
 public:
  void observe(const EntryRef& e, const HeaderView&) override {
    if (e.ActorID.starts_with(kEncryptedPrefix)) ++protected_;
    if (e.Capability == kKeyShredCapability) noteShred(e);
  }
  void finish(const EntriesRead& read, Findings& f) const override;

 private:
  void noteShred(const EntryRef& e);

  int64_t protected_ = 0;
  std::vector<veskverify::ShredEvent> events_;
};

}  // namespace vesk
