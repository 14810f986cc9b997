/*
 * Starts programs with fork and execv for tests and manages their scratch files. The functions
 * that return a RunResult end in runLimited, which sets up the child's directory, limits and
 * streams, drains both outputs and then waits. startVeskaudit forks on its own and leaves the
 * waiting to its caller.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace vesk::testing {
namespace {

// A path set at build time wins, then the environment variable, then the bare name. execv does not
// search PATH, so a name without a slash is looked up in the child's working directory.
std::string binaryPath() {
#ifdef VESK_BINARY
  return VESK_BINARY;
#else
  if (const char* p = std::getenv("VESK_BINARY")) return p;
  return "veskverify";
#endif
}

// Takes over fd and closes it. End of file comes only when no process holds the pipe's write end
// any more.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string auditBinaryPath() {
#ifdef VESK_AUDIT_BINARY
  return VESK_AUDIT_BINARY;
#else
  if (const char* p = std::getenv("VESK_AUDIT_BINARY")) return p;
  return "veskaudit";
#endif
}

// The limits set in a child before it runs its program; zero leaves a limit as it is.
struct ChildLimits {
  uint64_t addressSpaceBytes = 0;
  uint64_t fileSizeBytes = 0;
};

// The argument vector of an exec of bin: pointers into bin and args, which must outlive it.
std::vector<char*> argVector(const std::string& bin, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  return argv;
}

RunResult runLimited(const std::string& bin, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& stdoutPath,
                     const ChildLimits& limits, const std::string& stdinPath) {
  // Built before the fork, so the child need not allocate memory between fork and exec.
  std::vector<char*> argv = argVector(bin, args);
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent. A setup failure
    // shows as status 127, the same as a failed execv.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (limits.addressSpaceBytes != 0) {
      struct rlimit lim {
        limits.addressSpaceBytes, limits.addressSpaceBytes
      };
      // Set after the fork, so the test process keeps its own limits.
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
    }
    if (limits.fileSizeBytes != 0) {
      struct rlimit lim {
        limits.fileSizeBytes, limits.fileSizeBytes
      };
      // An ignored signal stays ignored in the program exec runs.
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR) _exit(127);
    }
    // Opened after chdir, so relative stdinPath and stdoutPath are resolved against cwd.
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    if (in < 0) _exit(127);
    dup2(in, 0);
    if (stdoutPath.empty()) {
      dup2(outPipe[1], 1);
    } else {
      int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) _exit(127);
      dup2(out, 1);
    }
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  // Both pipes are read at once: a child blocked on a full error pipe would never close its
  // output, and reading them in turn would hang.
  std::thread errReader([&] { r.err = drain(errPipe[0]); });
  r.out = drain(outPipe[0]);
  errReader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal is reported as a shell does: SIGKILL, number 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

RunResult runVeskauditWithFileSizeLimit(const std::vector<std::string>& args,
                                        const std::string& cwd, uint64_t fileSizeBytes) {
  return runLimited(auditBinaryPath(), args, cwd, "", ChildLimits{0, fileSizeBytes}, "");
}

pid_t startVeskaudit(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string bin = auditBinaryPath();
  std::vector<char*> argv = argVector(bin, args);
  const pid_t pid = fork();
  if (pid == 0) {
    // cwd must be named here: unlike in runLimited, an empty one makes chdir fail and the child
    // exit with 127.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int none = open("/dev/null", O_RDWR);
    if (none < 0) _exit(127);
    dup2(none, 0);
    dup2(none, 1);
    dup2(none, 2);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

RunResult runVeskverify(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& stdoutPath, uint64_t addressSpaceBytes) {
  return runProgram(binaryPath(), args, cwd, stdoutPath, addressSpaceBytes);
}

RunResult runVeskaudit(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdinPath) {
  return runProgram(auditBinaryPath(), args, cwd, "", 0, stdinPath);
}

RunResult runProgram(const std::string& bin, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& stdoutPath,
                     uint64_t addressSpaceBytes, const std::string& stdinPath) {
  return runLimited(bin, args, cwd, stdoutPath, ChildLimits{addressSpaceBytes, 0}, stdinPath);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() : TempDir(std::filesystem::path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  const std::filesystem::path under = base.empty() ? std::filesystem::temp_directory_path() : base;
  // mkdtemp replaces the X letters in place, so the template has to be a writable string.
  std::string tmpl = (under / "vesk-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner full rights back on the top directory, in case a test took them away, so it
  // can be emptied. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  // The name may hold subdirectories: "a/b.json" creates a first.
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

}  // namespace vesk::testing
