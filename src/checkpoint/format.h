#pragma once
// The checkpoint file, "vesk.checkpoint/1": what continuity needs of an export that verified, in
// a fixed binary layout (every integer big-endian), read back as hostile input.
//
//   "vesk.checkpoint/1\n"                   the schema line, checked before anything else
//   u64 length                              of the whole file, digest included
//   text tenant_id, text log_id, text public_key (64 hex digits), u8 key source (1 supplied,
//     2 embedded)
//   the published head: text algorithm, text log_id, u64 index, text root_hash, u64 tree_size,
//     text signed_at, u8 pre_anchor, text signature (64 bytes)
//   the export: text path, u64 size, 32 bytes SHA-256, text exported_at, u64 first_sequence,
//     u64 last_sequence, text verdict, u32 warning count and that many texts, text tool,
//     text made_at
//   u64 entry count n, u64 run count r, r runs of (u64 first sequence, u64 count), n leaves of
//     32 bytes
//   32 bytes: the SHA-256 of every byte before them
//
// A text is a u32 byte count and the bytes; times are RFC 3339 texts in the offset they were
// signed or written with.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/export.h"
#include "util/error.h"
#include "verifier/normalize.h"
#include "veskverify/results.h"

namespace vesk::checkpoint {

inline constexpr std::string_view kSchema = "vesk.checkpoint/1";
// Every checkpoint starts with this, whatever its version: what tells one from an export.
inline constexpr std::string_view kSchemaFamily = "vesk.checkpoint/";
// The most one text may hold, and the most a whole file may: an export of at most 1 GiB holds
// at most 2^26 entries that verify, whose leaves take 2 GiB.
inline constexpr uint32_t kMaxTextBytes = uint32_t{16} << 20;
inline constexpr uint64_t kMaxFileBytes = uint64_t{4} << 30;

// A checkpoint that was read and is not one this program wrote, or not one of a log's genuine
// head: damaged, of an unknown schema or shape, or with a root or signature that does not hold.
inline const Sentinel ErrRefused{"checkpoint refused"};

// Checks what a writer must not write and a reader must refuse: texts over the limit, fields of
// the wrong length or form, sequences that are not rising runs of the leaves' number, a verdict
// of an export that failed. The message says which field is wrong.
Status checkShape(const veskverify::Checkpoint& c);

// Checks that the leaves hash to the head's root and the head's signature verifies under the
// checkpoint's key.
Status checkHead(const veskverify::Checkpoint& c);

// The size of the file encode writes.
uint64_t encodedSize(const veskverify::Checkpoint& c);

// Writes the checkpoint's file to write in pieces of at most a few hundred KiB; stops at the
// first error write returns. The checkpoint must pass checkShape.
Status encode(const veskverify::Checkpoint& c,
              const std::function<Status(std::string_view)>& write);

// Reads a checkpoint's file from src, holding nothing of it but the checkpoint it builds (the
// leaves go straight into it), and checks its schema, length, digest, shape, root and signature
// in that order. A read error of src comes back as it is; everything else wraps ErrRefused,
// with `name` (the file's path, or empty) first in its detail.
Expected<veskverify::Checkpoint> read(ByteSource& src, std::string_view name);

// The head as the verifier's records hold it.
TreeHead treeHead(const veskverify::SignedHead& h);
// The head as the checkpoint records it.
veskverify::SignedHead signedHead(const TreeHead& t);

// The Merkle root text over the leaves' digest texts.
std::string rootOfLeaves(const std::deque<veskverify::Leaf>& leaves);

}  // namespace vesk::checkpoint
