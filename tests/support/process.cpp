#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace vesk::testing {
namespace {

std::string binaryPath() {
#ifdef VESK_BINARY
  return VESK_BINARY;
#else
  if (const char* p = std::getenv("VESK_BINARY")) return p;
  return "veskverify";
#endif
}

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

}  // namespace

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
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (addressSpaceBytes != 0) {
      struct rlimit lim {
        addressSpaceBytes, addressSpaceBytes
      };
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
    }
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  std::thread errReader([&] { r.err = drain(errPipe[0]); });
  r.out = drain(outPipe[0]);
  errReader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() : TempDir(std::filesystem::path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  const std::filesystem::path under = base.empty() ? std::filesystem::temp_directory_path() : base;
  std::string tmpl = (under / "vesk-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

}  // namespace vesk::testing
