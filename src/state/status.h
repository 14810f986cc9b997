#pragma once
// What the state folder keeps beside the checkpoints for runs over a fleet of tenants: each
// tenant's audit status (its last outcome, and when its audits last held, for monitoring), and
// the shard of the fleet that a state folder serves.
//
// Both are small text files, written whole or not at all and read back as hostile input:
//
//   "vesk.audit-status/1\n"  one line of compact JSON  "\n"  "sha256 " 64 hex digits "\n"
//   "vesk.audit-shard/1\n"   "I/N\n"                   "sha256 " 64 hex digits "\n"
//
// the digest being that of every byte before its line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/folder.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace vesk::state {

inline constexpr std::string_view kStatusFile = "status";
inline constexpr std::string_view kShardFile = "shard";

// A tenant's audit status.
struct TenantStatus {
  std::string TenantID;
  std::string LastOutcome;           // the outcome's text ("holds", "broken", ...)
  Time LastCheckedAt;                // when the last judgement ended
  std::optional<Time> LastHeldAt;    // when the last judgement that held or was first ended
  std::optional<uint64_t> TreeSize;  // of the checkpoint in place
  std::optional<Time> HeadSignedAt;  // of the checkpoint in place
};

// The status file's bytes.
std::string encodeStatus(const TenantStatus& s);

// Reads a status file's bytes; fails naming `name` and what is wrong: its schema, its digest
// ("the file is damaged"), a member missing or of the wrong type, an outcome that is not a word.
Expected<TenantStatus> parseStatus(std::string_view bytes, std::string_view name);

// The tenant's status, or nullopt when it has none.
Expected<std::optional<TenantStatus>> readStatus(const TenantFolder& folder);

// Replaces the tenant's status whole, under its lock.
Status writeStatus(const TenantFolder& folder, const TenantStatus& s, const TenantLock& held);

// One of Count parts of a fleet's tenants.
struct Shard {
  uint64_t Index = 0;
  uint64_t Count = 1;
};

// The shard of a tenant among count: the first eight bytes of the SHA-256 of the id's bytes, as
// a big-endian number, modulo count.
uint64_t shardOf(std::string_view tenantID, uint64_t count);

// "I/N" for 0 <= I < N, both decimal without sign or leading zero; nullopt for anything else.
std::optional<Shard> parseShard(std::string_view text);

// The shard the state folder records, or nullopt when it records none.
Expected<std::optional<Shard>> readShard(const Folder& folder);

// Records the shard in the state folder; fails with ErrFileExists when one is recorded already.
Status writeShard(const Folder& folder, Shard shard);

}  // namespace vesk::state
