#pragma once
// Running the real veskverify executable in a scratch directory of real files.

#include "support/process.h"

namespace vesk::testing {

using CommandResult = RunResult;
using ScratchDir = TempDir;

inline std::string slurp(const std::filesystem::path& p) {
  return readFile(p);
}

// Runs the executable with the arguments in dir; standard output goes to stdoutPath when given
// (for example /dev/full), else it is captured.
inline CommandResult runVesk(const std::vector<std::string>& args, const ScratchDir& dir,
                             const std::string& stdoutPath = "", uint64_t addressSpaceBytes = 0) {
  return runVeskverify(args, dir.path().string(), stdoutPath, addressSpaceBytes);
}

}  // namespace vesk::testing
