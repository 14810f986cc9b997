// The veskverify command: hands the arguments to the run modes and exits with their status.
#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  // A closed standard output is a write error (status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vesk::run(args);
}
