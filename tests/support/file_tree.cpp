/*
 * Does real file work below one temporary directory: relative names are joined to its path, and
 * missing parents are made before a file, link or pipe is created. Deep chains are the exception:
 * nest builds them through directory descriptors and records them, and the destructor uses that
 * record to take them down before the TempDir member removes the rest. Setup steps that fail
 * throw, so a test does not go on with a partial tree.
 */
#include "support/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::testing {

namespace fs = std::filesystem;

FileTree::~FileTree() {
  // A chain is taken down from its deepest directory, each removed relative to its parent, so
  // that no long path is ever resolved; whatever else is left goes with the directory itself.
  for (auto it = chains_.rbegin(); it != chains_.rend(); ++it) {
    const std::string& name = it->second;
    int fd = ::open(at(it->first).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    while (fd >= 0) {
      // Goes down until no child of that name is left, counting the levels; O_NOFOLLOW keeps a
      // link from leading out of the chain.
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) break;
      ::close(fd);
      fd = next;
      ++depth;
    }
    for (; fd >= 0 && depth > 0; --depth) {
      // Steps up before removing, as a directory is unlinked through its parent. With depth 3, the
      // third level goes first and the descriptor ends at the starting directory.
      int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      if (fd < 0 || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) break;
    }
    if (fd >= 0) ::close(fd);
  }
}

std::string FileTree::memoryBase() {
  const char* shm = "/dev/shm";
  struct stat st;
  // Creating entries in a directory needs both write and search permission.
  if (::stat(shm, &st) == 0 && S_ISDIR(st.st_mode) && ::access(shm, W_OK | X_OK) == 0) return shm;
  return fs::temp_directory_path().string();
}

std::string FileTree::at(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

void FileTree::write(std::string_view rel, std::string_view data) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("write failed: " + p.string());
}

void FileTree::truncate(std::string_view rel, long long size) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  { std::ofstream touch(p, std::ios::binary | std::ios::app); }
  // resize_file needs an existing file; the append-mode open above creates one without emptying
  // it.
  fs::resize_file(p, static_cast<uintmax_t>(size));
}

void FileTree::mkdir(std::string_view rel) const {
  fs::create_directories(at(rel));
}

void FileTree::nest(std::string_view rel, std::string_view nameIn, int depth) {
  const std::string name(nameIn);
  const std::string start = rel.empty() ? path_ : at(rel);
  // Recorded before the first directory is made, so a chain that fails half-way is still taken
  // down.
  chains_.emplace_back(std::string(rel), name);
  int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open failed: " + start);
  for (int k = 0; k < depth; ++k) {
    int next = -1;
    if (::mkdirat(fd, name.c_str(), 0700) == 0) {
      next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ::close(fd);
    // The parent is closed by now, so the chain never holds more than two descriptors, whatever
    // its depth.
    if (next < 0) throw std::runtime_error("nesting failed at depth " + std::to_string(k + 1));
    fd = next;
  }
  ::close(fd);
}

void FileTree::symlink(std::string_view target, std::string_view rel) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  // The target is not resolved or checked, so dangling links can be made.
  fs::create_symlink(std::string(target), p);
}

void FileTree::mkfifo(std::string_view rel) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + p.string());
}

void FileTree::copyIn(std::string_view from, std::string_view rel) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  // Links are copied as links, not as the files they point to.
  fs::copy(std::string(from), p, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Fixtures may be read-only; the copies are made writable so tests can change and remove them.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
  if (!fs::is_directory(p)) return;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    // Setting permissions follows links, so links are skipped to leave their targets alone.
    if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

bool FileTree::exists(std::string_view rel) const {
  std::error_code ec;
  // Looks at the link itself, so a dangling link still counts as existing.
  return fs::symlink_status(at(rel), ec).type() != fs::file_type::not_found;
}

std::string FileTree::read(std::string_view rel) const {
  return readFile(at(rel));
}

}  // namespace vesk::testing
