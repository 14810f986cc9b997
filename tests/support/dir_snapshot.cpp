/*
 * Walks the folder and uses lstat on each entry, so a link is recorded by its own target; the
 * sorted map lets two snapshots be compared with ==.
 */
#include "support/dir_snapshot.h"

#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"

namespace vesk::testing {

std::map<std::string, SnapshotEntry> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, SnapshotEntry> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    SnapshotEntry e;
    // Keeps permission, set-id and sticky bits only; the file type goes into kind.
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      e.content = readFile(p);
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.content = fs::read_symlink(p, ec).string();
    }
    out[fs::relative(p, root).string()] = e;
  }
  return out;
}

}  // namespace vesk::testing
