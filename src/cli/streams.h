#pragma once
// Where the command writes its output and its diagnostics.

#include <functional>
#include <string_view>

#include "util/atomic_file.h"
#include "util/error.h"

namespace vesk {

// Writes all of a text, or returns why it could not.
using WriteFn = std::function<Status(std::string_view)>;

struct Streams {
  WriteFn out;  // the report, the JSON and the version line
  WriteFn err;  // diagnostics
};

// The process's standard output and standard error.
Streams standardStreams();

}  // namespace vesk
