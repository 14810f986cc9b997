#pragma once
// Reading whole input files.

#include <string>

#include "util/error.h"

namespace vesk {

// The operating system's text for an errno value, in lower case.
std::string osErrorText(int err);

// Reads a whole file. Errors read "open <path>: <reason>" or "read <path>: <reason>"; a directory
// opens but fails on its first read.
Expected<std::string> readWholeFile(const std::string& path);

}  // namespace vesk
