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

struct walker {
  const std::set<std::string>& expected;
  std::set<std::string> seen;

  // Visits the entries of the open directory dir (at rel below the root, shown as path) in byte
  // order of their names, descending into directories.
  Status walkDir(int dirFd, const std::string& path, const std::string& rel) {
    std::vector<std::string> names;
    {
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
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string childPath = joinPath(path, n);
      std::string childRel = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return osError("lstat", childPath, errno);
      }
      if (auto err = visit(dirFd, n, st, childPath, childRel)) return err;
    }
    return std::nullopt;
  }

  Status visit(int parentFd, const std::string& name, const struct stat& st,
               const std::string& path, const std::string& rel) {
    if (S_ISLNK(st.st_mode)) return Error("symlink in disclosure");
    if (S_ISDIR(st.st_mode)) {
      Fd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.ok()) {
        if (errno == ELOOP || errno == ENOTDIR) return Error("symlink in disclosure");
        return osError("open", path, errno);
      }
      struct stat opened;
      if (::fstat(fd.get(), &opened) != 0) return osError("stat", path, errno);
      if (!sameFile(st, opened)) return Error("symlink in disclosure");
      return walkDir(fd.get(), path, rel);
    }
    if (S_ISREG(st.st_mode) && expected.count(rel)) {
      seen.insert(rel);
      return std::nullopt;
    }
    return Error("unexpected disclosure artifact: " + rel);
  }
};

}  // namespace

Status exactInventory(std::string_view rootIn, const std::set<std::string>& expected) {
  std::string root = trimRoot(rootIn);
  walker w{expected, {}};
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
    if (auto err = w.walkDir(fd.get(), root, "")) return err;
  } else if (!S_ISREG(st.st_mode) || !expected.count(".")) {
    return Error("unexpected disclosure artifact: .");
  } else {
    w.seen.insert(".");
  }
  for (const std::string& name : expected) {
    if (!w.seen.count(name)) return Error("missing disclosure artifact: " + name);
  }
  return std::nullopt;
}

}  // namespace vesk::evaluation
