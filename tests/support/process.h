#pragma once
// Runs the real veskverify executable for command-line tests, and scratch directories for its
// input files.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built veskverify with args in directory cwd (empty: the current directory), with no
// standard input, and collects its output and exit status. Standard output goes to stdoutPath
// when one is given (for example /dev/full) and is then not collected. A non-zero
// addressSpaceBytes limits the child's address space (as `ulimit -v` does).
RunResult runVeskverify(const std::vector<std::string>& args, const std::string& cwd = "",
                        const std::string& stdoutPath = "", uint64_t addressSpaceBytes = 0);

// The same for the built veskaudit; its standard input is the file at stdinPath when one is
// given.
RunResult runVeskaudit(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::string& stdinPath = "");

// The same for the built veskaudit with its files limited to fileSizeBytes (as `ulimit -f` limits
// them) and SIGXFSZ ignored, so that a write beyond the limit fails (EFBIG) as on a full disk
// rather than ending the program.
RunResult runVeskauditWithFileSizeLimit(const std::vector<std::string>& args,
                                        const std::string& cwd, uint64_t fileSizeBytes);

// Starts the built veskaudit with args in directory cwd, standard input /dev/null and its output
// thrown away, and returns its process id at once (-1 when it could not be started), for a test
// that stops it; the caller waits for it.
pid_t startVeskaudit(const std::vector<std::string>& args, const std::string& cwd);

// The same for the executable at bin; standard input is /dev/null, or the file at stdinPath.
RunResult runProgram(const std::string& bin, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::string& stdoutPath = "",
                     uint64_t addressSpaceBytes = 0, const std::string& stdinPath = "");

// A fresh directory removed again when the object goes away.
// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

class TempDir {
 public:
  TempDir();
  // A fresh directory below base (when not empty) rather than below the system's temporary
  // directory.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  // Writes a file with exactly these bytes below the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vesk::testing
