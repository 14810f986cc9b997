#pragma once
// Everything below a folder as it stands: for tests that a run left a folder as it was, or
// changed only what it was to change.

#include <map>
#include <string>

namespace vesk::testing {

// One entry below the folder: its kind and permission bits, and a file's bytes (a link's target).
struct SnapshotEntry {
  char kind = '?';  // 'd' folder, 'f' regular file, 'l' symbolic link, '?' anything else
  unsigned mode = 0;
  std::string content;
  bool operator==(const SnapshotEntry&) const = default;
};

// Every entry below root (root itself not included), by its path relative to root, without
// following links; empty when root is missing.
std::map<std::string, SnapshotEntry> snapshot(const std::string& root);

}  // namespace vesk::testing
