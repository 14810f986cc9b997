#pragma once
// The output of export mode: the report and the indented result.

#include <functional>
#include <string>

#include "cli/streams.h"
#include "util/error.h"
#include "veskverify/veskverify.h"

namespace vesk {

// Encodes the indented result. The command's encoder (veskverify::ExportResultJSON) does not
// fail; a test puts a failing one in its place.
using ResultJSONEncoder = std::function<Expected<std::string>(const veskverify::ExportResult&)>;

// Writes the report, "--- json ---" and the indented result (only the result when jsonOnly),
// each ended by a newline. When the encoder fails, the result is written as a fixed object whose
// one error says so, and "verifier: result encoding failed: <why>" is returned; else the write
// error, if any.
Status printVerifyResult(const veskverify::ExportResult& res, bool jsonOnly, const WriteFn& out,
                         const ResultJSONEncoder& encode = {});

}  // namespace vesk
