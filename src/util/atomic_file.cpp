#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/descriptor.h"
#include "util/os_error.h"
#include "util/text.h"

namespace vesk {

Status writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(strf("write %s: %s", name, osErrorText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

namespace {

Error osError(std::string_view what, std::string_view path, int err) {
  return Error(strf("%s %s: %s", what, path, osErrorText(err)));
}

// How the new files are named: a writer stopped before it could put its file in place leaves one
// under such a name, which the next writer in the folder recognises.
constexpr std::string_view kTemporaryPrefix = ".vesk-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryRandomBytes = 8;

// A name no other writer picks: the random part keeps two writers in one folder apart.
std::string temporaryName() {
  uint8_t r[kTemporaryRandomBytes] = {};
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::getrandom(r + got, sizeof r - got, 0);
    if (n < 0 && errno == EINTR) continue;
    VESK_CHECK(n > 0);
    got += static_cast<size_t>(n);
  }
  return std::string(kTemporaryPrefix) + hexEncode(r, sizeof r) + std::string(kTemporarySuffix);
}

// Whether name has the form temporaryName gives.
bool temporaryNameLike(std::string_view name) {
  constexpr size_t digits = 2 * kTemporaryRandomBytes;
  if (name.size() != kTemporaryPrefix.size() + digits + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  for (char c : name.substr(kTemporaryPrefix.size(), digits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Puts the written file in place without replacing anything: renameat2 refuses when the name is
// taken; on a file system that does not offer it, a hard link does the same.
Status placeNew(int dir, const std::string& temp, const std::string& name,
                const std::string& path) {
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) {
      ::unlinkat(dir, temp.c_str(), 0);
      return std::nullopt;
    }
    err = errno;
  }
  if (err == EEXIST) return wrapf(ErrFileExists, path);
  return osError("put in place", path, err);
}

}  // namespace

Status writeFileAtomically(
    const std::string& path, bool replace,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce) {
  return writeFileAtomicallyWithMode(path, replace, 0600, produce);
}

Status writeFileAtomicallyWithMode(
    const std::string& path, bool replace, mode_t mode,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return Error(strf("write %s: not a file name", path));
  }
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return osError("open folder", folder, errno);
  return writeFileAtomicallyAt(dir.get(), name, path, replace, produce, mode);
}

Status writeFileAtomicallyAt(
    int dir, const std::string& name, const std::string& path, bool replace,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce,
    mode_t mode) {
  VESK_CHECK(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..");
  struct stat there {};
  if (!replace && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    return wrapf(ErrFileExists, path);
  }

  const std::string temp = temporaryName();
  Descriptor file(
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return osError("create a file beside", path, errno);
  Status err;
  // The mode is set whatever the umask left of it.
  if (::fchmod(file.get(), mode) != 0) err = osError("set the mode of", path, errno);
  if (!err) {
    err = produce([&](std::string_view data) { return writeAll(file.get(), data, path); });
  }
  if (!err && ::fsync(file.get()) != 0) err = osError("flush", path, errno);
  if (file.close() != 0 && !err) err = osError("write", path, errno);
  if (!err) {
    if (replace) {
      if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        err = osError("put in place", path, errno);
      }
    } else {
      err = placeNew(dir, temp, name, path);
    }
  }
  if (err) {
    ::unlinkat(dir, temp.c_str(), 0);
    return err;
  }
  if (::fsync(dir) != 0) return osError("flush the folder of", path, errno);
  return std::nullopt;
}

Status removeTemporaryFilesAt(int dir, const std::string& path) {
  // The names are gathered first and removed after the listing, which a removal could disturb.
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!d) {
    const int err = errno;
    if (listed >= 0) ::close(listed);
    return osError("list the folder", path, err);
  }
  std::vector<std::string> found;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    if (temporaryNameLike(e->d_name)) found.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (err != 0) return osError("list the folder", path, err);
  for (const std::string& name : found) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return osError("examine the temporary file", path + "/" + name, errno);
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return osError("remove the temporary file", path + "/" + name, errno);
    }
  }
  return std::nullopt;
}

}  // namespace vesk
