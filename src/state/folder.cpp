#include "state/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "checkpoint/format.h"
#include "hash/digest.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/text.h"
#include "verifier/normalize.h"

namespace vesk::state {

namespace {

Error unusable(const std::string& path, std::string_view what) {
  return Error(strf("state folder %s %s", path, what));
}

Error osFailure(std::string_view what, const std::string& path, int err) {
  return Error(strf("%s %s: %s", what, path, osErrorText(err)));
}

// The path without the slashes that end it (but "/" itself), so that a file's path in messages
// reads "DIR/name".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Opens the folder `name` inside the folder open as dir, without following a symbolic link.
int openFolderAt(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::string tenantFolderName(std::string_view tenantID) {
  return hash::SHA256Hex(tenantID);
}

Expected<bool> TenantFolder::hasCheckpoint() const {
  struct stat st {};
  if (::fstatat(fd_.get(), kCheckpointFile.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return osFailure("look at", file(kCheckpointFile), errno);
}

Expected<TenantLock> TenantFolder::lock() const {
  const std::string name(kLockFile);
  // Made here, or there already: whoever makes it sets its mode whatever the umask left of it.
  Descriptor fd(
      ::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid()) {
    if (::fchmod(fd.get(), 0600) != 0) return osFailure("set the mode of", file(name), errno);
  } else if (errno == EEXIST) {
    fd = Descriptor(::openat(fd_.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.valid()) return osFailure("open the lock", file(name), errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return osFailure("take the lock", file(name), errno);
  }
  return TenantLock(std::move(fd));
}

Expected<std::optional<veskverify::Checkpoint>> TenantFolder::readCheckpoint(
    const TenantLock&) const {
  const std::string path = file(kCheckpointFile);
  Descriptor fd(::openat(fd_.get(), kCheckpointFile.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<veskverify::Checkpoint>();
    return osFailure("open", path, errno).withContext("read checkpoint");
  }
  FdSource src(fd.get(), path);
  auto read = checkpoint::read(src, path);
  if (!read) {
    if (read.error().is(checkpoint::ErrRefused)) return read.error();
    return read.error().withContext("read checkpoint");
  }
  return std::optional<veskverify::Checkpoint>(std::move(*read));
}

Status TenantFolder::writeCheckpoint(const veskverify::Checkpoint& c, bool replace,
                                     const TenantLock&) const {
  VESK_RETURN_IF_ERROR(checkpoint::checkShape(c));
  return writeFileAtomicallyAt(fd_.get(), std::string(kCheckpointFile), file(kCheckpointFile),
                               replace,
                               [&](const auto& write) { return checkpoint::encode(c, write); });
}

Status TenantFolder::labelTenant(std::string_view tenantID) const {
  struct stat st {};
  if (::fstatat(fd_.get(), kTenantFile.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  Status err = writeFileAtomicallyAt(fd_.get(), std::string(kTenantFile), file(kTenantFile), false,
                                     [&](const auto& write) -> Status {
                                       VESK_RETURN_IF_ERROR(write(tenantID));
                                       return write("\n");
                                     });
  // Another judgement of the tenant labelled it meanwhile.
  if (err && err->is(ErrFileExists)) return std::nullopt;
  return err;
}

Expected<Folder> Folder::open(const std::string& given, bool make, bool* made) {
  const std::string path = withoutTrailingSlashes(given);
  if (made) *made = false;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT && make) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return unusable(path, strf("could not be made: %s", osErrorText(errno)));
    }
    fd = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The mode is set whatever the umask left of it.
    if (fd.valid() && ::fchmod(fd.get(), 0700) != 0) {
      return unusable(path, strf("could not be made private: %s", osErrorText(errno)));
    }
    if (made) *made = fd.valid();
  }
  if (!fd.valid()) {
    if (errno == ENOTDIR) return unusable(path, "is not a folder");
    return unusable(path, strf("could not be opened: %s", osErrorText(errno)));
  }
  if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return unusable(path, "is not writable");
  }
  return Folder(std::move(fd), path);
}

Expected<std::optional<TenantFolder>> Folder::tenant(std::string_view tenantID) const {
  const std::string name = tenantFolderName(tenantID);
  Descriptor fd(openFolderAt(fd_.get(), name));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<TenantFolder>();
    return osFailure("open the tenant folder", path_ + "/" + name, errno);
  }
  return std::optional<TenantFolder>(TenantFolder(std::move(fd), path_ + "/" + name));
}

Expected<TenantFolder> Folder::makeTenant(std::string_view tenantID) const {
  const std::string name = tenantFolderName(tenantID);
  const std::string path = path_ + "/" + name;
  const bool madeNow = ::mkdirat(fd_.get(), name.c_str(), 0700) == 0;
  if (!madeNow && errno != EEXIST) return osFailure("make the tenant folder", path, errno);
  Descriptor fd(openFolderAt(fd_.get(), name));
  if (!fd.valid()) return osFailure("open the tenant folder", path, errno);
  if (madeNow && ::fchmod(fd.get(), 0700) != 0) {
    return osFailure("set the mode of", path, errno);
  }
  return TenantFolder(std::move(fd), path);
}

}  // namespace vesk::state
