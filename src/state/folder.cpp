/*
 * Keeps an auditor's state on disk, with one private folder per tenant holding checkpoints,
 * evidence and cosigned files. A Folder is opened and checked first and then hands out
 * TenantFolder objects. The methods that read or write checkpoints, evidence and cosigned files
 * demand a held TenantLock as proof that the caller locked the tenant. Below the state folder,
 * entries are reached relative to open descriptors and links are not followed, so renaming a
 * parent folder does not lead the work elsewhere. A missing entry is reported apart from a
 * failure, usually as an empty optional.
 */
#include "state/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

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
  // A link or a plain file makes this fail with ELOOP or ENOTDIR, which openPrivateSubfolder turns
  // into ErrNotAFolder.
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder of the auditor's state must be the auditor's own and writable by no one else: a
// neighbour who could write in it could swap a checkpoint or plant a link.
Status checkPrivate(const struct stat& st, const std::string& path) {
  // Compared with the effective user, since that is whose rights the file calls use.
  if (st.st_uid != ::geteuid()) return unusable(path, "belongs to another user");
  // Reading by others is tolerated: mode 0755 passes, 0775 is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return unusable(path, "is writable by others");
  return std::nullopt;
}

// Whether name could be a tenant folder's: 64 lower-case hexadecimal digits.
bool tenantFolderLike(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Every tenant folder the state folder holds is private too, and none is a symbolic link.
Status checkTenantFolders(int dir, const std::string& path) {
  // Opened afresh because fdopendir takes over the descriptor it gets, while dir must stay open
  // for its owner; a new open also has its own read position.
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!d) {
    // Saved before close, which may change errno.
    const int err = errno;
    if (listed >= 0) ::close(listed);
    return unusable(path, strf("could not be listed: %s", osErrorText(err)));
  }
  Status found;
  while (!found) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) found = unusable(path, strf("could not be listed: %s", osErrorText(errno)));
      break;
    }
    // Other names, "." and ".." included, are passed over unexamined.
    if (!tenantFolderLike(e->d_name)) continue;
    const std::string folder = path + "/" + e->d_name;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      found = unusable(folder, strf("could not be examined: %s", osErrorText(errno)));
    } else if (S_ISLNK(st.st_mode)) {
      found = unusable(folder, "is a symbolic link, not a tenant folder; it is not followed");
    } else if (S_ISDIR(st.st_mode)) {
      // What is neither a link nor a folder is not reported here; openFolderAt fails on it if that
      // tenant is asked for.
      found = checkPrivate(st, folder);
    }
  }
  ::closedir(d);
  return found;
}

// The tenant folder open as fd is private (checked again once open: it may have been swapped
// since the state folder was opened).
Status checkOpenTenantFolder(int fd, const std::string& path) {
  struct stat st {};
  // Looks at the folder actually opened, not at whatever the path names by now.
  if (::fstat(fd, &st) != 0) return osFailure("examine the tenant folder", path, errno);
  return checkPrivate(st, path);
}

// Where a private sub-folder should be, something that is not a folder, or a symbolic link.
const Sentinel ErrNotAFolder{"not a folder"};

// The sub-folder `name` of the tenant folder open as dir, open; made (mode 0700, the tenant folder
// then flushed, so that the new folder's name lasts) when missing and `make` is set, else an
// invalid descriptor when missing. It must be the auditor's own and private, as a tenant folder;
// anything else there (a link is not followed) fails with ErrNotAFolder. `what` names it in the
// messages of other failures ("make the folder PATH: ...").
Expected<Descriptor> openPrivateSubfolder(int dir, std::string_view name, const std::string& path,
                                          bool make, std::string_view what) {
  const std::string sub(name);
  Descriptor fd(openFolderAt(dir, sub));
  if (!fd.valid() && errno == ENOENT && make) {
    // EEXIST means that another process made the folder since the first open; the second open then
    // takes that one.
    if (::mkdirat(dir, sub.c_str(), 0700) != 0 && errno != EEXIST) {
      return osFailure(strf("make %s", what), path, errno);
    }
    fd = Descriptor(openFolderAt(dir, sub));
    // The umask may have narrowed the mode: under umask 0277, mkdirat leaves 0500, which its owner
    // could not write in, and fchmod restores 0700.
    if (fd.valid() && (::fchmod(fd.get(), 0700) != 0 || ::fsync(dir) != 0)) {
      return osFailure(strf("make %s", what), path, errno);
    }
  }
  if (!fd.valid()) {
    // Absence counts as success here, so a caller passing make as false must test valid() before
    // using the descriptor.
    if (errno == ENOENT && !make) return Descriptor();
    if (errno == ELOOP || errno == ENOTDIR) return wrapf(ErrNotAFolder, path);
    return osFailure(strf("open %s", what), path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return osFailure(strf("examine %s", what), path, errno);
  VESK_RETURN_IF_ERROR(checkPrivate(st, path));
  return fd;
}

// The cosigned folder of the tenant folder open as dir, as openPrivateSubfolder opens it.
Expected<Descriptor> openCosignedFolder(int dir, const std::string& path, bool make) {
  auto fd = openPrivateSubfolder(dir, kCosignedFolder, path, make, "the folder");
  // Only this failure is reworded; the others pass through unchanged.
  if (!fd && fd.error().is(ErrNotAFolder)) {
    return Error(strf("%s is not a folder (a symbolic link is not followed)", path));
  }
  return fd;
}

}  // namespace

std::string tenantFolderName(std::string_view tenantID) {
  // Hashing gives an id of any length and characters a fixed-length name that cannot hold a slash
  // or be "..".
  return hash::SHA256Hex(tenantID);
}

std::string witnessCheckpointName(std::string_view witnessID) {
  // The name is 8 + 64 + 5 = 77 characters, however long the witness id is.
  return "witness-" + hash::SHA256Hex(witnessID) + ".ckpt";
}

Expected<bool> TenantFolder::hasCheckpoint() const {
  // Takes no lock, so the answer may be out of date as soon as another process writes.
  return has(kCheckpointFile);
}

// Opens or creates the lock file, then retries a non-blocking flock with growing pauses, since
// flock has no timeout of its own. The lock belongs to the open file, whose descriptor moves into
// the returned TenantLock; the system drops it when that is closed, also when the process dies.
// The file itself stays in place, so its presence does not mean that the lock is held.
Expected<TenantLock> TenantFolder::lock(std::chrono::milliseconds timeout) const {
  const std::string name(kLockFile);
  // Made here, or there already: whoever makes it sets its mode whatever the umask left of it.
  Descriptor fd(
      ::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid()) {
    if (::fchmod(fd.get(), 0600) != 0) return osFailure("set the mode of", file(name), errno);
  } else if (errno == EEXIST) {
    fd = Descriptor(::openat(fd_.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  }
  // The exclusive creation reports a link as EEXIST, so it is the second open that meets the link
  // and gives ELOOP.
  if (!fd.valid() && errno == ELOOP) {
    return Error(strf("lock %s is a symbolic link; it is not followed", file(name)));
  }
  if (!fd.valid()) return osFailure("open the lock", file(name), errno);
  constexpr std::chrono::milliseconds longestPause(50);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return TenantLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return osFailure("take the lock", file(name), errno);
    // Counted in milliseconds, as the timeout is, so that no timeout is too long to compare.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Tested after an attempt, so a timeout of zero still tries once.
    if (waited >= timeout) return wrapf(ErrLockTimedOut, file(name));
    // The pause is cut to the time left. With a timeout of 100 ms the pauses are 1, 2, 4, 8, 16
    // and 32, together 63, so the next one, 50, shrinks to 37 or less.
    std::this_thread::sleep_for(std::min(pause, timeout - waited));
    pause = std::min(pause * 2, longestPause);
  }
}

// The lock is required because the temporary file of a writer still at work looks the same as one
// left behind.
Status TenantFolder::removeStaleFiles(const TenantLock&) const {
  VESK_RETURN_IF_ERROR(removeTemporaryFilesAt(fd_.get(), path_));
  // The evidence and cosigned folders, when they are folders: a link there is refused when they
  // are written.
  for (std::string_view sub : {kEvidenceFolder, kCosignedFolder}) {
    // A sub-folder that is missing or cannot be opened is skipped without an error.
    Descriptor folder(openFolderAt(fd_.get(), std::string(sub)));
    if (folder.valid()) VESK_RETURN_IF_ERROR(removeTemporaryFilesAt(folder.get(), file(sub)));
  }
  return std::nullopt;
}

Expected<std::optional<veskverify::Checkpoint>> TenantFolder::readCheckpoint(
    const TenantLock& held) const {
  return readCheckpointFile(kCheckpointFile, held);
}

Status TenantFolder::writeCheckpoint(const veskverify::Checkpoint& c, bool replace,
                                     const TenantLock& held) const {
  return writeCheckpointFile(kCheckpointFile, c, replace, held);
}

Expected<bool> TenantFolder::has(std::string_view name) const {
  const std::string n(name);
  struct stat st {};
  // Not following links makes a dangling link count as present; followed, it would give ENOENT and
  // look absent.
  if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return osFailure("look at", file(name), errno);
}

// Keeps three outcomes apart: a missing file is an empty optional, a link or content that
// checkpoint::read refuses carries ErrRefused, and any other failure gains the context "read
// checkpoint". Callers can therefore test for a refusal without looking at the message.
Expected<std::optional<veskverify::Checkpoint>> TenantFolder::readCheckpointFile(
    std::string_view name, const TenantLock&) const {
  const std::string path = file(name);
  Descriptor fd(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<veskverify::Checkpoint>();
    if (errno == ELOOP) {
      return wrapf(checkpoint::ErrRefused,
                   path + ": a symbolic link where the checkpoint goes; it is not followed");
    }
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

Status TenantFolder::writeCheckpointFile(std::string_view name, const veskverify::Checkpoint& c,
                                         bool replace, const TenantLock&) const {
  // Checked before any file is touched, so a checkpoint it rejects does not disturb the one
  // already there.
  VESK_RETURN_IF_ERROR(checkpoint::checkShape(c));
  // With replace false, a name already taken fails with ErrFileExists.
  return writeFileAtomicallyAt(fd_.get(), std::string(name), file(name), replace,
                               [&](const auto& write) { return checkpoint::encode(c, write); });
}

// Keeps earlier evidence by numbering a taken name before its last dot, and returns the path
// really used: "report.json" is followed by "report-2.json", then "report-3.json".
Expected<std::string> TenantFolder::writeEvidence(const std::string& name, std::string_view content,
                                                  const TenantLock&) const {
  const std::string folder = file(kEvidenceFolder);
  auto fd = openPrivateSubfolder(fd_.get(), kEvidenceFolder, folder, true, "the evidence folder");
  if (!fd && fd.error().is(ErrNotAFolder)) {
    struct stat st {};
    // ErrNotAFolder covers a link and any other non-folder alike, so the entry is examined again
    // just to word the message.
    const bool link =
        ::fstatat(fd_.get(), std::string(kEvidenceFolder).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode);
    return Error(strf(link ? "evidence folder %s is a symbolic link; it is not followed"
                           : "evidence folder %s is not a folder",
                      folder));
  }
  if (!fd) return fd.error();
  // Without a dot, rfind gives npos, the largest size_t, and min turns it into the name's length:
  // "report" becomes "report-2".
  const size_t dot = std::min(name.rfind('.'), name.size());
  for (int n = 1;; ++n) {
    const std::string attempt =
        n == 1 ? name : name.substr(0, dot) + strf("-%d", n) + name.substr(dot);
    const std::string path = folder + "/" + attempt;
    // The attempt to create is itself the test for a free name; looking first would leave a gap in
    // which another writer could take it.
    Status err = writeFileAtomicallyAt(fd->get(), attempt, path, false,
                                       [&](const auto& write) { return write(content); });
    if (!err) return path;
    // Only a taken name is worth another try, and the thousandth collision is returned as the
    // error.
    if (!err->is(ErrFileExists) || n >= 1000) return *err;
  }
}

Expected<std::optional<std::string>> TenantFolder::readCosigned(std::string_view name,
                                                                size_t maxBytes,
                                                                const TenantLock&) const {
  const std::string folderPath = file(kCosignedFolder);
  auto folder = openCosignedFolder(fd_.get(), folderPath, false);
  if (!folder) return folder.error();
  // No folder yet means no cosigned file yet, the same answer as for a missing file; reading does
  // not create the folder.
  if (!folder->valid()) return std::optional<std::string>();
  const std::string path = folderPath + "/" + std::string(name);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
  // below then refuses it.
  Descriptor fd(::openat(folder->get(), std::string(name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return Error(strf("%s is a symbolic link; it is not followed", path));
    return osFailure("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return osFailure("examine", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(strf("%s is not a regular file", path));
  std::string out;
  char buf[16 * 1024];
  // Going on at exactly maxBytes lets the next read find the end. With a limit of 20000, a file of
  // 20000 bytes is returned, while one of 20001 leaves the loop and fails. At most one buffer
  // beyond the limit is ever held.
  while (out.size() <= maxBytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osFailure("read", path, errno);
    if (n == 0) return std::optional<std::string>(std::move(out));
    out.append(buf, static_cast<size_t>(n));
  }
  return Error(strf("%s is larger than %zu bytes", path, maxBytes));
}

Status TenantFolder::writeCosigned(std::string_view name, std::string_view content,
                                   const TenantLock&) const {
  const std::string folderPath = file(kCosignedFolder);
  auto folder = openCosignedFolder(fd_.get(), folderPath, true);
  if (!folder) return folder.error();
  // With replace false, a cosigned file already there is kept and the call fails with
  // ErrFileExists.
  return writeFileAtomicallyAt(folder->get(), std::string(name),
                               folderPath + "/" + std::string(name), false,
                               [&](const auto& write) { return write(content); });
}

// Records the tenant id in readable form, since the folder's hashed name cannot be turned back
// into it. The first label stays: a later call finds it and changes nothing.
Status TenantFolder::labelTenant(std::string_view tenantID) const {
  struct stat st {};
  // Any failure to look, not just absence, falls through to the write, which reports its own
  // error.
  if (::fstatat(fd_.get(), kTenantFile.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  Status err = writeFileAtomicallyAt(fd_.get(), std::string(kTenantFile), file(kTenantFile), false,
                                     [&](const auto& write) -> Status {
                                       VESK_RETURN_IF_ERROR(write(tenantID));
                                       // The line break is not part of the id, so a reader has to
                                       // take it off.
                                       return write("\n");
                                     });
  // Another judgement of the tenant labelled it meanwhile.
  if (err && err->is(ErrFileExists)) return std::nullopt;
  return err;
}

Expected<Folder> Folder::open(const std::string& given, bool make, bool* made) {
  const std::string path = withoutTrailingSlashes(given);
  // Cleared before anything can fail, so the caller does not read a stale value.
  if (made) *made = false;
  // A symbolic link given as the state folder is followed, unlike one inside it; the checks below
  // judge the folder it leads to.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT && make) {
    // EEXIST is no failure: another process made the folder in between, and the next open takes
    // it.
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
  // AT_EACCESS asks about the effective user, the one checkPrivate compares with, where the
  // default would ask about the real one. A read-only file system is caught here too, before any
  // work depends on writing.
  if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return unusable(path, "is not writable");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return unusable(path, strf("could not be examined: %s", osErrorText(errno)));
  }
  VESK_RETURN_IF_ERROR(checkPrivate(st, path));
  // One tenant folder that fails its check makes the whole state folder unusable, whichever tenant
  // is wanted.
  VESK_RETURN_IF_ERROR(checkTenantFolders(fd.get(), path));
  return Folder(std::move(fd), path);
}

Expected<std::optional<TenantFolder>> Folder::tenant(std::string_view tenantID) const {
  return tenantNamed(tenantFolderName(tenantID));
}

// Expects a single path component, as tenantFolderName and tenantFolderNames give: O_NOFOLLOW
// covers only the last component of a path.
Expected<std::optional<TenantFolder>> Folder::tenantNamed(const std::string& name) const {
  Descriptor fd(openFolderAt(fd_.get(), name));
  if (!fd.valid()) {
    // An unknown tenant is an empty optional, and looking one up creates nothing; makeTenant does
    // that.
    if (errno == ENOENT) return std::optional<TenantFolder>();
    return osFailure("open the tenant folder", path_ + "/" + name, errno);
  }
  VESK_RETURN_IF_ERROR(checkOpenTenantFolder(fd.get(), path_ + "/" + name));
  return std::optional<TenantFolder>(TenantFolder(std::move(fd), path_ + "/" + name));
}

Expected<TenantFolder> Folder::makeTenant(std::string_view tenantID) const {
  const std::string name = tenantFolderName(tenantID);
  const std::string path = path_ + "/" + name;
  const bool madeNow = ::mkdirat(fd_.get(), name.c_str(), 0700) == 0;
  // EEXIST is the ordinary case of a tenant already known.
  if (!madeNow && errno != EEXIST) return osFailure("make the tenant folder", path, errno);
  Descriptor fd(openFolderAt(fd_.get(), name));
  if (!fd.valid()) return osFailure("open the tenant folder", path, errno);
  // Only a folder made by this call gets its mode set. An older one that others can write in is
  // refused by the check below, not repaired.
  if (madeNow && ::fchmod(fd.get(), 0700) != 0) {
    return osFailure("set the mode of", path, errno);
  }
  VESK_RETURN_IF_ERROR(checkOpenTenantFolder(fd.get(), path));
  return TenantFolder(std::move(fd), path);
}

Expected<std::vector<std::string>> Folder::tenantFolderNames() const {
  const int listed = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!d) {
    const int err = errno;
    if (listed >= 0) ::close(listed);
    return unusable(path_, strf("could not be listed: %s", osErrorText(err)));
  }
  std::vector<std::string> names;
  Status failed;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) failed = unusable(path_, strf("could not be listed: %s", osErrorText(errno)));
      break;
    }
    // Judged by name alone, so a plain file named with 64 such digits is listed too; opening it
    // through tenantNamed fails.
    if (tenantFolderLike(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // A listing that broke off is an error, so that a partial list is not taken for all the tenants.
  if (failed) return *failed;
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::state
