#pragma once
// Where the command writes its output and its diagnostics.

#include <functional>
#include <string_view>

#include "util/error.h"

namespace vesk {

// Writes all of a text, or returns why it could not.
using WriteFn = std::function<Status(std::string_view)>;

struct Streams {
  WriteFn out;  // the report, the JSON and the version line
  WriteFn err;  // diagnostics
};

// Writes all of data to a file descriptor; `name` appears in the error ("write <name>: ...").
Status writeAll(int fd, std::string_view data, std::string_view name);

// The process's standard output and standard error.
Streams standardStreams();

}  // namespace vesk
