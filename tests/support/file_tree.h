#pragma once
// A temporary directory for tests that need real files, links and special files; removed with
// everything below it when the object goes away.

#include <string>
#include <string_view>

#include "support/process.h"

namespace vesk::testing {

class FileTree {
 public:
  FileTree() : path_(dir_.path().string()) {}
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  // The absolute path of the directory.
  const std::string& path() const { return path_; }
  // The absolute path of rel below the directory.
  std::string at(std::string_view rel) const;

  // Writes a file, creating its parent directories.
  void write(std::string_view rel, std::string_view data) const;
  // Sets a file's size without writing its bytes (a sparse file), creating it when absent.
  void truncate(std::string_view rel, long long size) const;
  // Creates a directory and its parents.
  void mkdir(std::string_view rel) const;
  // Creates a symbolic link at rel pointing to target (as written).
  void symlink(std::string_view target, std::string_view rel) const;
  // Creates a named pipe.
  void mkfifo(std::string_view rel) const;
  // Copies a file or a directory tree from outside.
  void copyIn(std::string_view from, std::string_view rel) const;
  // True when something (a link included) exists at rel.
  bool exists(std::string_view rel) const;
  // Reads a file whole.
  std::string read(std::string_view rel) const;

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace vesk::testing
