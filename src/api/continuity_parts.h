#pragma once
// What the audit of a state folder takes from continuity: the comparison from a checkpoint read
// already to a later export read through a checkpoint maker, and the JSON object of a comparison.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/checkpoint_maker.h"
#include "json/writer.h"
#include "veskverify/veskverify.h"

namespace vesk::api {

// Where the later export was found at odds with the checkpoint: the first of each kind of finding
// that names entries, as evidence of it needs them.
struct BreakPoints {
  std::optional<uint64_t> rewritten;  // the first sequence whose leaf differs
  // The first tombstone that removes, at a time before the checkpoint's head was signed, entries
  // that head still held: the tombstone's sequence, and the first of those entries.
  std::optional<std::pair<uint64_t, uint64_t>> backdated;
  std::optional<uint64_t> inserted;  // the first sequence inserted below the checkpoint's last
};

// The comparison of the later export, read through later's source (named laterPath), with the
// checkpoint of the earlier export (named earlierName), the later export's checkpoint made in the
// same reading when continuity holds. The checkpoint's leaves are moved from, not copied. With
// points, also where the later export was found at odds with the checkpoint.
veskverify::ContinuityAdvance advanceFromCheckpoint(veskverify::Checkpoint earlier,
                                                    const std::string& earlierName,
                                                    CheckpointMaker& later,
                                                    const std::string& laterPath,
                                                    const veskverify::TrustInputs& trust,
                                                    BreakPoints* points = nullptr);

// The comparisons of one later export with several checkpoints, in one reading of the export.
struct CheckpointsAdvance {
  std::vector<veskverify::ContinuityResult> Results;  // one per checkpoint, in their order
  // The later export's checkpoint, made in the same reading when it verified, whatever the
  // comparisons found.
  std::optional<veskverify::Checkpoint> Later;
};

// advanceFromCheckpoint against each of the checkpoints (each with its name) at once: the later
// export is read and verified once, and each entry compared with every checkpoint's as it passes.
// With points, also where the later export was found at odds with the first checkpoint.
CheckpointsAdvance advanceFromCheckpoints(
    std::vector<std::pair<veskverify::Checkpoint, std::string>> earlier, CheckpointMaker& later,
    const std::string& laterPath, const veskverify::TrustInputs& trust,
    BreakPoints* points = nullptr);

// The comparison as the JSON object ContinuityJSON prints ("vesk.continuity/1").
void writeContinuity(json::Writer& w, const veskverify::ContinuityResult& result);

}  // namespace vesk::api
