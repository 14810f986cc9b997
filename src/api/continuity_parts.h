#pragma once
// What the audit of a state folder takes from continuity: the comparison from a checkpoint read
// already to a later export read through a checkpoint maker, and the JSON object of a comparison.

#include <string>

#include "api/checkpoint_maker.h"
#include "json/writer.h"
#include "veskverify/veskverify.h"

namespace vesk::api {

// The comparison of the later export, read through later's source (named laterPath), with the
// checkpoint of the earlier export (named earlierName), the later export's checkpoint made in the
// same reading when continuity holds. The checkpoint's leaves are moved from, not copied.
veskverify::ContinuityAdvance advanceFromCheckpoint(veskverify::Checkpoint earlier,
                                                    const std::string& earlierName,
                                                    CheckpointMaker& later,
                                                    const std::string& laterPath,
                                                    const veskverify::TrustInputs& trust);

// The comparison as the JSON object ContinuityJSON prints ("vesk.continuity/1").
void writeContinuity(json::Writer& w, const veskverify::ContinuityResult& result);

}  // namespace vesk::api
