#include "support/file_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::testing {

namespace fs = std::filesystem;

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
  fs::resize_file(p, static_cast<uintmax_t>(size));
}

void FileTree::mkdir(std::string_view rel) const {
  fs::create_directories(at(rel));
}

void FileTree::symlink(std::string_view target, std::string_view rel) const {
  fs::path p = at(rel);
  fs::create_directories(p.parent_path());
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
  fs::copy(std::string(from), p, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Fixtures may be read-only; the copies are made writable so tests can change and remove them.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
  if (!fs::is_directory(p)) return;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

bool FileTree::exists(std::string_view rel) const {
  std::error_code ec;
  return fs::symlink_status(at(rel), ec).type() != fs::file_type::not_found;
}

std::string FileTree::read(std::string_view rel) const {
  return readFile(at(rel));
}

}  // namespace vesk::testing
