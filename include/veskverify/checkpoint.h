#pragma once
// Checkpoints: what continuity needs of an export that verified, so that the auditor can compare
// a later export with it after the earlier export itself was deleted. A checkpoint proves its head
// genuine (the head's signature verifies under its key) and its leaves those of that head (they
// hash to its root); it does not prove that it is the latest one, nor its sequence numbers, and
// the log's operator holds the key that signed it: keep it where only the auditor writes.
//
// Part of the public interface of the veskverify library; include <veskverify/veskverify.h>.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veskverify/results.h"

namespace veskverify {

struct TrustInputs;

// An export's verification, with its checkpoint when it verified.
struct CheckpointedExport {
  ExportResult Result;
  std::optional<Checkpoint> Made;  // set exactly when Result.OK
};

// Verifies the export file exactly as VerifyExportFile does and, in the same reading, makes the
// checkpoint of an export that verified: its bytes' size and SHA-256, its published head and
// every entry's sequence and leaf, Tool VersionText() and MadeAt now. The error is the export's
// refusal, as for VerifyExportFile.
[[nodiscard]] Expected<CheckpointedExport> VerifyAndCheckpointFile(const std::string& path,
                                                                   const TrustInputs& trust);

// The same for an export held in memory; Result.Path and Made->ExportPath stay empty.
[[nodiscard]] Expected<CheckpointedExport> VerifyAndCheckpointBytes(std::string_view data,
                                                                    const TrustInputs& trust);

// Reads a checkpoint file ("vesk.checkpoint/1") as hostile input, holding no more than the
// checkpoint it builds, and checks its schema, length, digest, fields, Merkle root and head
// signature, in that order. Fails with CheckpointUnreadable when it cannot be opened or read, and
// with CheckpointRefused, naming the file and what failed, when it was read and does not hold.
[[nodiscard]] Expected<Checkpoint> ReadCheckpointFile(const std::string& path);

// The same for a checkpoint's bytes held in memory.
[[nodiscard]] Expected<Checkpoint> ReadCheckpointBytes(std::string_view data);

// The checkpoint's file as bytes. Fails (Usage) for a checkpoint a reader would refuse for its
// fields (a text over 16 MiB, a field of the wrong form, sequence runs that are not those of the
// leaves, the verdict of an export that failed); its root and signature are not checked here.
[[nodiscard]] Expected<std::string> CheckpointBytes(const Checkpoint& checkpoint);

// Writes the checkpoint's file at path, mode 0600, whole or not at all: into a new file in the
// same folder, flushed, then put in place, then the folder flushed. Without replace an existing
// file is never replaced, also not one that appears meanwhile (OutputExists); with replace it is
// replaced in one step. Fails as CheckpointBytes does (Usage), or with WriteFailed. Gives the
// size written.
[[nodiscard]] Expected<uint64_t> WriteCheckpointFile(const Checkpoint& checkpoint,
                                                     const std::string& path, bool replace);

// What the checkpoint recorded of its export, as a result: OK, its facts, verdict and warnings,
// the head's facts, the key and its source; nothing of its anchors or gaps.
[[nodiscard]] ExportResult CheckpointResult(const Checkpoint& checkpoint);

// The checkpoint's metadata and counts, never its leaves, as one line of compact JSON
// ("vesk.checkpoint/1", keys in ascending order) with a final LF.
[[nodiscard]] std::string CheckpointJSON(const Checkpoint& checkpoint);

}  // namespace veskverify
