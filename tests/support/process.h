#pragma once
// Runs the real veskverify executable for command-line tests, and scratch directories for its
// input files.

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built veskverify with args in directory cwd (empty: the current directory), with no
// standard input, and collects its output and exit status.
RunResult runVeskverify(const std::vector<std::string>& args, const std::string& cwd = "");

// A fresh directory removed again when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vesk::testing
