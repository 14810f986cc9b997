#include "cli/streams.h"

#include <unistd.h>

#include <cerrno>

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

Streams standardStreams() {
  return Streams{
      [](std::string_view s) { return writeAll(STDOUT_FILENO, s, "/dev/stdout"); },
      [](std::string_view s) { return writeAll(STDERR_FILENO, s, "/dev/stderr"); },
  };
}

}  // namespace vesk
