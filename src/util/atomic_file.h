#pragma once
// Files written whole or not at all: an auditor's record is either the one it was, or the new one,
// never a part of either.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vesk {

// Writes all of data to a file descriptor; `name` appears in the error ("write <name>: ...").
Status writeAll(int fd, std::string_view data, std::string_view name);

// A file is already at the path, and replacing it was not asked for: it is left as it was.
inline const Sentinel ErrFileExists{"a file is already there"};

// Writes a file only its owner may read and write (mode 0600) at path, whole or not at all:
// produce writes the content, through the function it is given, into a new file in the same
// folder (named ".vesk-", 16 random lower-case hexadecimal digits, ".tmp"), which is flushed to
// disk and then put in place, after which the folder is flushed too.
// Without replace an existing file (or anything else at path) is never replaced, also not one
// that appears while the content is written: it fails with ErrFileExists. With replace the new
// file takes the old one's place in one step. On any failure nothing is left behind but what was
// at path before.
Status writeFileAtomically(
    const std::string& path, bool replace,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce);

// The same for a file others may read: its mode is `mode` (0644 for a file a collector running as
// another user reads) in place of 0600.
Status writeFileAtomicallyWithMode(
    const std::string& path, bool replace, mode_t mode,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce);

// The same for the file `name` (a name alone, no folder) in the folder open as the descriptor dir,
// which the file can therefore not leave, whatever links lead elsewhere; `path` names the file in
// messages.
Status writeFileAtomicallyAt(
    int dir, const std::string& name, const std::string& path, bool replace,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce,
    mode_t mode = 0600);

// Removes from the folder open as dir the new files that writers stopped before they could put
// them in place or remove them (killed, or the machine lost power) left there: the regular files
// whose names have the form given above, found and removed relative to dir without following a
// link; nothing else is touched. The caller must know that no writer is at work in the folder,
// whose file would otherwise go; `path` names the folder in messages.
Status removeTemporaryFilesAt(int dir, const std::string& path);

}  // namespace vesk
