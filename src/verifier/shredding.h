#pragma once
// Crypto-shredding: entries with journal-encrypted identifiers and recorded key destructions.

#include <string_view>

#include "model/export.h"
#include "model/findings.h"
#include "verifier/entry_index.h"

namespace vesk {

// Prefix of an identifier field encrypted under the tenant's journal key.
inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";
// Capability of the entry that records the destruction of a tenant's journal key.
inline constexpr std::string_view kKeyShredCapability = "journal.key-shred";

// Counts entries whose actor is journal-encrypted, lists the key-shred entries and explains both
// in warnings, from the entries' index. Never records an error.
void checkShredding(const EntryIndex& entries, Findings& f);

}  // namespace vesk
