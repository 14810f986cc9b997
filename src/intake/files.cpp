/*
 * Gathers a file piece by piece through one stack buffer, stopping at its end, a read error or the
 * first byte past the limit.
 */
#include "intake/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/os_error.h"
#include "util/text.h"
#include "verifier/normalize.h"

namespace vesk {

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(strf("open %s: %s", path, osErrorText(errno)));
  FdSource src(fd, path);
  std::string out;
  char buf[64 * 1024];
  // One byte past the limit is enough to know the file is too large.
  while (out.size() <= maxBytes) {
    // With maxBytes 10 and 8 bytes held, want is 3, so out ends at 11 at most.
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    auto n = src.read(buf, want);
    if (!n) {
      ::close(fd);
      return n.error();
    }
    // Only zero bytes mean the end; a short read just loops again.
    if (*n == 0) break;
    out.append(buf, *n);
  }
  ::close(fd);
  if (out.size() > maxBytes) return Error(strf("file is larger than %zu bytes", maxBytes));
  return out;
}

}  // namespace vesk
