#pragma once
// The auditor's state folder: a folder per tenant, named by the SHA-256 of the tenant's id, holding
// the id for people browsing the folder, the tenant's checkpoint, and the lock that lets one
// judgement at a time read the checkpoint and replace it; with a witness, also the witness's
// checkpoint and the anchor lines it countersigned. Every file is reached relative to the
// descriptor of its folder, by a name that holds no "/", without following a symbolic link, so
// that nothing an export says can lead out of the state folder.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/descriptor.h"
#include "util/error.h"
#include "veskverify/results.h"

namespace vesk::state {

// The names of a tenant's files in its folder.
inline constexpr std::string_view kTenantFile = "tenant";
inline constexpr std::string_view kCheckpointFile = "checkpoint";
inline constexpr std::string_view kLockFile = "lock";
inline constexpr std::string_view kEvidenceFolder = "evidence";
// The folder of the anchor lines a witness countersigned.
inline constexpr std::string_view kCosignedFolder = "cosigned";

// Another judgement held the tenant's lock for longer than the caller would wait.
inline const Sentinel ErrLockTimedOut{"the lock stayed taken"};

// The name of a tenant's folder: the lower-case hex SHA-256 of its id's bytes, 64 characters that
// can name nothing but a folder inside the state folder, whatever the id holds.
std::string tenantFolderName(std::string_view tenantID);

// The name of a witness's checkpoint in a tenant's folder: "witness-", the lower-case hex SHA-256
// of the witness id's bytes, ".ckpt"; whatever the id holds, it names a file of the folder.
std::string witnessCheckpointName(std::string_view witnessID);

// The lock on one tenant's state, held from when it is taken until the object goes away (its
// descriptor is then closed, which releases it).
class TenantLock {
 public:
  explicit TenantLock(Descriptor fd) : fd_(std::move(fd)) {}

 private:
  Descriptor fd_;
};

// The state of one tenant: its folder, open. The checkpoint is read and written only under the
// tenant's lock, which those calls take as proof.
class TenantFolder {
 public:
  TenantFolder(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // The folder's path (the state folder's path, "/", the folder's name), for messages.
  const std::string& path() const { return path_; }
  // The path of one of its files, for messages.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Whether anything is where the checkpoint goes; a look without the lock, which only tells
  // whether a judgement need read one.
  Expected<bool> hasCheckpoint() const;

  // Takes the tenant's lock, waiting while another judgement (of this process or another) holds
  // it, but no longer than timeout (zero: not at all), after which it fails with ErrLockTimedOut:
  // the lock file is opened anew for each judgement (made, mode 0600, when missing), and never
  // removed, so that every judgement locks the same file. The lock is tried again and again, with
  // pauses that grow to a twentieth of a second, so that no signal or timer is needed and any
  // thread may wait.
  Expected<TenantLock> lock(std::chrono::milliseconds timeout) const;

  // Removes the temporary files that a judgement stopped while writing one of the tenant's files
  // (killed, or the machine lost power) left in the folder and in its evidence and cosigned
  // folders: only regular files named as writeFileAtomicallyAt names them, never through a link.
  Status removeStaleFiles(const TenantLock& held) const;

  // The tenant's checkpoint read as hostile input, or nullopt when there is none. The error wraps
  // checkpoint::ErrRefused, naming the file, when it was read and is refused; otherwise it says
  // why it could not be opened or read ("read checkpoint: ...").
  Expected<std::optional<veskverify::Checkpoint>> readCheckpoint(const TenantLock& held) const;

  // Writes the checkpoint whole or not at all, mode 0600, replacing the one there when replace,
  // else only where there is none.
  Status writeCheckpoint(const veskverify::Checkpoint& c, bool replace,
                         const TenantLock& held) const;

  // Writes an evidence file, mode 0600, whole or not at all, into the tenant's evidence folder
  // (made, mode 0700, when missing), under the name given or, when a file of that name is there,
  // the name with "-2", "-3", ... before its extension: evidence is never overwritten. Returns the
  // file's path. The folder is refused when it is a symbolic link ("... is a symbolic link; it is
  // not followed"), is not a folder, or another user owns it or others can write in it (as a state
  // folder is).
  Expected<std::string> writeEvidence(const std::string& name, std::string_view content,
                                      const TenantLock& held) const;

  // Whether anything is at the name in the folder; a look without the lock.
  Expected<bool> has(std::string_view name) const;
  // readCheckpoint and writeCheckpoint for the checkpoint in the file `name` (a witness's).
  Expected<std::optional<veskverify::Checkpoint>> readCheckpointFile(std::string_view name,
                                                                     const TenantLock& held) const;
  Status writeCheckpointFile(std::string_view name, const veskverify::Checkpoint& c, bool replace,
                             const TenantLock& held) const;

  // The content of the file `name` in the cosigned folder, at most maxBytes of it (an error when
  // it holds more), or nullopt when the folder or the file is missing. A symbolic link where the
  // folder or the file goes, a file that is not a regular one, and a folder another user owns or
  // others can write in are refused, not followed.
  Expected<std::optional<std::string>> readCosigned(std::string_view name, size_t maxBytes,
                                                    const TenantLock& held) const;
  // Writes the file `name` in the cosigned folder whole or not at all, mode 0600, never replacing
  // one there (ErrFileExists); the folder is made (mode 0700) when missing, and flushed into the
  // tenant's folder.
  Status writeCosigned(std::string_view name, std::string_view content,
                       const TenantLock& held) const;

  // Writes the tenant's id (its bytes and a newline) to the tenant file, unless one is there.
  Status labelTenant(std::string_view tenantID) const;

  // The folder's descriptor, for the readers and writers of its other files.
  int descriptor() const { return fd_.get(); }

 private:
  Descriptor fd_;
  std::string path_;
};

// The state folder, open.
class Folder {
 public:
  // Opens the folder at path, making it (mode 0700) when it is missing and `make` is set. Fails
  // ("state folder PATH is not a folder", "... is not writable", "... could not be made: ...")
  // when it is not a folder this process can write in, and when it or a tenant folder in it
  // belongs to another user ("... belongs to another user"), is writable by group or others
  // ("... is writable by others"), or a tenant folder's name is a symbolic link. `made`, when
  // given, tells whether it was made.
  static Expected<Folder> open(const std::string& path, bool make, bool* made = nullptr);

  const std::string& path() const { return path_; }

  // The tenant's folder when there is one, else nullopt.
  Expected<std::optional<TenantFolder>> tenant(std::string_view tenantID) const;

  // The tenant's folder, made (mode 0700) when missing.
  Expected<TenantFolder> makeTenant(std::string_view tenantID) const;

  // The names of the tenant folders it holds (64 lower-case hex digits each), in ascending order.
  Expected<std::vector<std::string>> tenantFolderNames() const;

  // The tenant folder of that name when there is one, else nullopt; refused as tenant() refuses.
  Expected<std::optional<TenantFolder>> tenantNamed(const std::string& name) const;

  // The folder's descriptor, for the readers and writers of its other files.
  int descriptor() const { return fd_.get(); }

 private:
  Folder(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Descriptor fd_;
  std::string path_;
};

}  // namespace vesk::state
