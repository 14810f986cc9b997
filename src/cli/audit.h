#pragma once
// The veskaudit command: checks across exports of one log, over the library's public interface.

#include <string>
#include <vector>

#include "cli/streams.h"
#include "veskverify/veskverify.h"

namespace vesk {

// Runs veskaudit with the arguments that follow the program name and returns its exit status:
// 0 continuity holds (or help and version), 1 continuity broken, an export unreadable or not
// verified, or output that could not be written, 2 usage or trust input error.
int runAudit(const std::vector<std::string>& args, const Streams& io);

// The same on the process's standard output and standard error.
int runAudit(const std::vector<std::string>& args);

// The text report of a comparison: each export, the key, the counts, each finding on its own
// line and the last line "continuity: HOLDS" or "continuity: BROKEN", with a final newline.
// Values are escaped so that none can start a line of its own.
std::string continuityReport(const veskverify::ContinuityResult& result);

}  // namespace vesk
