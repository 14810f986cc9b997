#include "evaluation/intake.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/memory.h"
#include "util/text.h"

namespace vesk::evaluation {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Files are read in pieces this large: small enough that the memory made ready for a piece is
// still in the processor's cache when the read fills it.
constexpr size_t kReadPiece = 512 * 1024;

// Reserves room for n bytes of a file, backed by huge pages where the kernel can.
void reserveFile(std::string& data, size_t n) {
  data.reserve(n);
  adviseHugePages(data.data(), data.capacity());
}

std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('/', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// The root as given, without trailing slashes, so that a root that is a link is inspected as the
// link itself and not as the directory it points to.
std::string trimRoot(std::string_view root) {
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens root as a directory without following a final link; the message is the one for a root
// that is not a real directory.
Expected<Fd> openRoot(const std::string& root) {
  const Error notDir("disclosure root must be a regular directory");
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return notDir;
  }
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!fd.ok() || ::fstat(fd.get(), &opened) != 0 || !sameFile(st, opened)) return notDir;
  return fd;
}

}  // namespace

Error osError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return Error(std::string(op) + " " + std::string(path) + ": " + reason);
}

bool validHash(std::string_view value) {
  if (value.size() != 64) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool safePath(std::string_view name) {
  if (name.empty() || name == "." || !isValidUTF8(name)) return false;
  if (name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    if (c == '\\' || c == '\0' || c == '\r' || c == '\n' || c == '\t' || c == ':') return false;
  }
  // With no empty, "." or ".." element and no leading "/", the name is relative and cannot climb
  // out of its root.
  for (std::string_view el : splitSlash(name)) {
    if (el.empty() || el == "." || el == "..") return false;
  }
  return true;
}

Expected<std::string> readRegular(std::string_view rootIn, std::string_view name) {
  if (!safePath(name)) return Error("unsafe disclosure path: " + quote(name));
  std::string root = trimRoot(rootIn);
  auto rootFd = openRoot(root);
  if (!rootFd) return rootFd.error();

  const Error nonregular("nonregular disclosure path: " + std::string(name));
  std::vector<std::string_view> elements = splitSlash(name);
  Fd dir = std::move(*rootFd);
  std::string path = root;
  for (size_t k = 0; k < elements.size(); ++k) {
    std::string el(elements[k]);
    path = joinPath(path, el);
    bool last = k + 1 == elements.size();
    struct stat st;
    if (::fstatat(dir.get(), el.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return osError("lstat", path, errno);
    }
    if (S_ISLNK(st.st_mode)) return nonregular;
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return nonregular;
      Fd next(::openat(dir.get(), el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.ok()) {
        if (errno == ELOOP || errno == ENOTDIR) return nonregular;
        return osError("open", path, errno);
      }
      struct stat opened;
      if (::fstat(next.get(), &opened) != 0) return osError("stat", path, errno);
      if (!sameFile(st, opened)) return nonregular;
      dir = std::move(next);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return nonregular;
    const Error tooBig("disclosed file exceeds size limit: " + std::string(name));
    if (static_cast<uint64_t>(st.st_size) > maxFileBytes) return tooBig;
    // O_NONBLOCK keeps a named pipe swapped in after the inspection from blocking the open; the
    // descriptor is then refused as not regular.
    Fd file(::openat(dir.get(), el.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) {
      if (errno == ELOOP) return nonregular;
      return osError("open", path, errno);
    }
    struct stat opened;
    if (::fstat(file.get(), &opened) != 0) return osError("stat", path, errno);
    if (!S_ISREG(opened.st_mode) || !sameFile(st, opened)) return nonregular;
    std::string data;
    reserveFile(data, std::min<uint64_t>(static_cast<uint64_t>(opened.st_size), maxFileBytes) + 1);
    size_t got = 0;
    while (got <= maxFileBytes) {
      // The file may have grown since it was inspected: then the room doubles, up to the limit.
      if (data.capacity() == got) {
        reserveFile(data, std::min(std::max(got * 2, kReadPiece), maxFileBytes + 1));
      }
      const size_t want = std::min({kReadPiece, data.capacity() - got, maxFileBytes + 1 - got});
      data.resize(got + want);
      ssize_t n = ::read(file.get(), data.data() + got, want);
      const int readErr = errno;
      data.resize(got + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) {
        if (readErr == EINTR) continue;
        return osError("read", path, readErr);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got > maxFileBytes) return tooBig;
    return data;
  }
  return nonregular;  // not reached: a safe name has at least one element
}

namespace {

// One directory on the way down: its descriptor, its entries in byte order of their names, the
// next entry to visit, and the length of its path relative to the root.
struct walkFrame {
  Fd dir;
  std::vector<std::string> names;
  size_t next = 0;
  size_t relLength = 0;
};

// The names in the open directory dir (shown as path), without "." and "..", in byte order.
Expected<std::vector<std::string>> sortedNames(int dirFd, const std::string& path) {
  std::vector<std::string> names;
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return osError("open", path, errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return osError("open", path, e);
  }
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return osError("readdirent", path, e);
  std::sort(names.begin(), names.end());
  return names;
}

// Opens the directory name in parent (seen as st, shown as path) without following a link, and
// makes sure it is still the directory that was inspected.
Expected<Fd> openChildDir(int parentFd, const std::string& name, const struct stat& st,
                          const std::string& path) {
  Fd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ELOOP || errno == ENOTDIR) return Error("symlink in disclosure");
    return osError("open", path, errno);
  }
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return osError("stat", path, errno);
  if (!sameFile(st, opened)) return Error("symlink in disclosure");
  return fd;
}

// Walks the tree below the open root directory in byte order of names, descending into every
// directory, and marks the expected regular files it meets as seen. The walk keeps one frame per
// level on its own stack, and one path relative to the root that grows and shrinks by one element
// at a time, so stack, memory and descriptors grow with the depth, which is bounded.
Status walkTree(Fd rootFd, const std::string& root, const std::set<std::string>& expected,
                std::set<std::string>& seen) {
  auto rootNames = sortedNames(rootFd.get(), root);
  if (!rootNames) return rootNames.error();
  std::vector<walkFrame> stack;
  stack.reserve(maxDisclosureTreeDepth + 1);
  stack.push_back({std::move(rootFd), std::move(*rootNames), 0, 0});
  std::string rel;
  while (!stack.empty()) {
    walkFrame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    rel.resize(top.relLength);
    if (!rel.empty()) rel.push_back('/');
    rel.append(name);

    struct stat st;
    if (::fstatat(top.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return osError("lstat", joinPath(root, rel), errno);
    }
    if (S_ISLNK(st.st_mode)) return Error("symlink in disclosure");
    if (S_ISDIR(st.st_mode)) {
      // The stack holds the root and every directory above this one, so its size is this
      // directory's depth.
      if (stack.size() > maxDisclosureTreeDepth) {
        return Error("disclosure tree is nested deeper than " +
                     std::to_string(maxDisclosureTreeDepth) + " directories");
      }
      const std::string path = joinPath(root, rel);
      auto fd = openChildDir(top.dir.get(), name, st, path);
      if (!fd) return fd.error();
      auto names = sortedNames(fd->get(), path);
      if (!names) return names.error();
      stack.push_back({std::move(*fd), std::move(*names), 0, rel.size()});
      continue;
    }
    if (S_ISREG(st.st_mode) && expected.count(rel)) {
      seen.insert(rel);
      continue;
    }
    return Error("unexpected disclosure artifact: " + rel);
  }
  return std::nullopt;
}

}  // namespace

Status exactInventory(std::string_view rootIn, const std::set<std::string>& expected) {
  std::string root = trimRoot(rootIn);
  std::set<std::string> seen;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return osError("lstat", root, errno);
  if (S_ISLNK(st.st_mode)) return Error("symlink in disclosure");
  if (S_ISDIR(st.st_mode)) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
      if (errno == ELOOP || errno == ENOTDIR) return Error("symlink in disclosure");
      return osError("open", root, errno);
    }
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return osError("stat", root, errno);
    if (!sameFile(st, opened)) return Error("symlink in disclosure");
    if (auto err = walkTree(std::move(fd), root, expected, seen)) return err;
  } else if (!S_ISREG(st.st_mode) || !expected.count(".")) {
    return Error("unexpected disclosure artifact: .");
  } else {
    seen.insert(".");
  }
  for (const std::string& name : expected) {
    if (!seen.count(name)) return Error("missing disclosure artifact: " + name);
  }
  return std::nullopt;
}

}  // namespace vesk::evaluation
