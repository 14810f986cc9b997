/*
 * Each sink calls writeAll on its own process-wide descriptor, passing a device path as the name.
 */
#include "cli/streams.h"

#include <unistd.h>

namespace vesk {

Streams standardStreams() {
  return Streams{
      [](std::string_view s) { return writeAll(STDOUT_FILENO, s, "/dev/stdout"); },
      [](std::string_view s) { return writeAll(STDERR_FILENO, s, "/dev/stderr"); },
  };
}

}  // namespace vesk
