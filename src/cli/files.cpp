/*
 * Reads files whole into memory up to a size limit and writes buffers out completely, with errno
 * values turned into lower-case text. The read loop gathers chunks through an FdSource and judges
 * the total afterwards; writeAll sits beneath both functions that standardStreams returns.
 */
#include "cli/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/streams.h"
#include "util/text.h"
#include "verifier/normalize.h"

namespace vesk {

std::string osErrorText(int err) {
  std::string s = std::strerror(err);
  // std::tolower is undefined for negative values, hence the cast to unsigned char first.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(strf("open %s: %s", path, osErrorText(errno)));
  FdSource src(fd, path);
  std::string out;
  char buf[64 * 1024];
  // One byte past the limit is enough to know the file is too large.
  while (out.size() <= maxBytes) {
    // With a limit of 10 and 8 bytes held, this asks for at most 3, so out never exceeds 11.
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    auto n = src.read(buf, want);
    if (!n) {
      ::close(fd);
      return n.error();
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  ::close(fd);
  if (out.size() > maxBytes) return Error(strf("file is larger than %zu bytes", maxBytes));
  return out;
}

Status writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(strf("write %s: %s", name, osErrorText(errno)));
    }
    // A write may accept only part of the data; the loop continues with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

Streams standardStreams() {
  return Streams{
      [](std::string_view s) { return writeAll(STDOUT_FILENO, s, "/dev/stdout"); },
      [](std::string_view s) { return writeAll(STDERR_FILENO, s, "/dev/stderr"); },
  };
}

}  // namespace vesk
