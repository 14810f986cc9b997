#pragma once
// The evaluation check with its file reads in the caller's hands: every artifact of the directory
// is read through a function the caller gives. Not part of the installed interface; tests use it
// to watch the reads and to change files between them.

#include <functional>
#include <string>
#include <string_view>

#include "evaluation/disclosure.h"

namespace vesk::evaluation {

// Reads the artifact name (a relative name) of the evaluation directory dir; readRegular in
// normal use.
using ArtifactReader =
    std::function<Expected<std::string>(std::string_view dir, std::string_view name)>;

// Verify, with every artifact read through read.
Expected<EvaluationResult> verifyReading(std::string_view dir, const Bytes& pin,
                                         const VerifyOptions& options, const ArtifactReader& read);

}  // namespace vesk::evaluation
