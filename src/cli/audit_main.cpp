// The veskaudit command: hands the arguments to the audit checks and exits with their status.
#include <csignal>
#include <string>
#include <vector>

#include "cli/audit.h"

int main(int argc, char** argv) {
  // A closed standard output is a write error (status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vesk::runAudit(args);
}
