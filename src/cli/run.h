#pragma once
// The command: options, run modes and exit statuses, over the library's public interface.

#include <string>
#include <vector>

#include "cli/streams.h"

namespace vesk {

// Runs the command with the arguments that follow the program name and returns its exit status:
// 0 success, 1 verification failed (or output could not be written), 2 usage or input error.
int run(const std::vector<std::string>& args, const Streams& io);

// The same on the process's standard output and standard error.
int run(const std::vector<std::string>& args);

}  // namespace vesk
