#pragma once
// A temporary directory for tests that need real files, links and special files; removed with
// everything below it when the object goes away.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"

namespace vesk::testing {

class FileTree {
 public:
  FileTree() : path_(dir_.path().string()) {}
  // A directory below base (when not empty) instead of below the system's temporary directory.
  explicit FileTree(const std::string& base) : dir_(base), path_(dir_.path().string()) {}
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;
  ~FileTree();

  // A base for trees of thousands of directories: a memory file system (/dev/shm) when the
  // system has a writable one, else the system's temporary directory. Removing that many
  // directories from a disk file system can take most of a minute.
  static std::string memoryBase();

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
  // Creates depth directories, each named name and each inside the one before, below the existing
  // directory rel ("" for the tree itself). Each is made relative to its parent's descriptor, so
  // the chain may be longer than any path can be; it is removed the same way.
  void nest(std::string_view rel, std::string_view name, int depth);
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
  std::vector<std::pair<std::string, std::string>> chains_;  // rel and name of each nest()
};

}  // namespace vesk::testing
