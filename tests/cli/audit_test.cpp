// The veskaudit command through the real executable, on really signed exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli/command.h"
#include "support/export_writer.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

// The sample log with n entries; its head signed at `signedAt`.
std::string sampleExport(size_t n, std::string_view signedAt) {
  ExportFile exp = makeExport(sampleEntries(n));
  exp.Header.Head.SignedAt = *parseRFC3339(signedAt);
  resign(exp.Header.Head);
  exp.Anchors.clear();  // the anchor carried the first head
  exp.Header.PreAnchor = true;
  exp.Header.Head.PreAnchor = true;
  resign(exp.Header.Head);
  return writeExport(exp);
}

// The last line of a report, with its newline.
std::string lastLine(const std::string& text) {
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

TEST(AuditCommand, HelpShowsSynopsisStatusesAndAnExample) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"continuity", "--help"}}) {
    RunResult r = runVeskaudit(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: veskaudit continuity --earlier OLD.jsonl --later NEW.jsonl"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 continuity holds"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Example:\n  veskaudit continuity --earlier "), std::string::npos)
        << r.out;
  }
}

TEST(AuditCommand, VersionNamesVeskauditWithTheVerifiersBuild) {
  RunResult verify = runVeskverify({"--version"});
  ASSERT_EQ(verify.status, 0);
  ASSERT_EQ(verify.out.rfind("veskverify ", 0), 0u) << verify.out;
  const std::string want = "veskaudit" + verify.out.substr(std::string("veskverify").size());
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"-version"},
        std::vector<std::string>{"continuity", "--version"},
        std::vector<std::string>{"continuity", "-version", "x"}}) {
    RunResult r = runVeskaudit(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_EQ(r.out, want) << args.back();
    EXPECT_EQ(r.err, "") << args.back();
  }
}

TEST(AuditCommand, UsageErrorsExitTwoAndPointToTheHelpThatListsTheOptions) {
  ScratchDir dir;
  dir.write("a.jsonl", writeExport(makeExport(sampleEntries(3))));
  const std::string top = "Run `veskaudit --help` for usage.\n";
  const std::string sub = "Run `veskaudit continuity --help` for usage.\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  } cases[] = {
      {{}, "veskaudit: a command is required", top},
      {{"rewind"}, "veskaudit: unknown command \"rewind\"", top},
      {{"--bogus"}, "veskaudit: option provided but not defined: --bogus", top},
      {{"continuity", "--later", "a.jsonl"}, "veskaudit: --earlier is required", sub},
      {{"continuity", "--earlier", "a.jsonl"}, "veskaudit: --later is required", sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "--bogus"},
       "veskaudit: option provided but not defined: --bogus",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "-bogus"},
       "veskaudit: option provided but not defined: -bogus",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "extra"},
       "veskaudit: unexpected positional argument \"extra\"",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--later", "a.jsonl", "--", "extra"},
       "veskaudit: unexpected positional argument \"extra\"",
       sub},
      {{"continuity", "--earlier=a.jsonl", "--", "--later", "a.jsonl"},
       "veskaudit: unexpected positional argument \"--later\"",
       sub},
      {{"continuity", "-earlier", "a.jsonl", "--earlier=a.jsonl", "--later", "a.jsonl"},
       "veskaudit: --earlier given more than once",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "-earlier", "a.jsonl", "--later", "a.jsonl"},
       "veskaudit: -earlier given more than once",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later"},
       "veskaudit: option needs an argument: --later",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "-later"},
       "veskaudit: option needs an argument: -later",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "--json=maybe"},
       "veskaudit: invalid boolean value \"maybe\" for --json",
       sub},
      {{"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "---json"},
       "veskaudit: bad option syntax: ---json",
       sub},
  };
  for (const Case& c : cases) {
    RunResult r = runVeskaudit(c.args, dir.path().string());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.message + "\n" + c.hint);
  }
}

TEST(AuditCommand, ALoneDoubleDashEndsTheOptions) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  for (std::vector<std::string> args :
       {std::vector<std::string>{"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                 "--allow-pre-anchor", "--"},
        std::vector<std::string>{"--", "continuity", "--earlier", "old.jsonl", "--later",
                                 "new.jsonl", "--allow-pre-anchor"}}) {
    RunResult r = runVeskaudit(args, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lastLine(r.out), "continuity: HOLDS\n") << r.out;
  }
}

TEST(AuditCommand, TrustInputErrorsReadAsTheVerifiersPrefixed) {
  ScratchDir dir;
  dir.write("a.jsonl", writeExport(makeExport(sampleEntries(3))));
  RunResult verify =
      runVeskverify({"--export", "a.jsonl", "--pubkey", "missing.pub"}, dir.path().string());
  RunResult audit = runVeskaudit(
      {"continuity", "--earlier", "a.jsonl", "--later", "a.jsonl", "--pubkey", "missing.pub"},
      dir.path().string());
  EXPECT_EQ(audit.status, 2);
  ASSERT_EQ(verify.err.rfind("veskverify: ", 0), 0u) << verify.err;
  EXPECT_EQ(audit.err, "veskaudit: " + verify.err.substr(std::string("veskverify: ").size()));
}

TEST(AuditCommand, AnExtensionHoldsAndATruncationIsBroken) {
  ScratchDir dir;
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  dir.write("short.jsonl", sampleExport(3, "2024-05-01T20:00:00Z"));
  dir.write("log.pub", hexEncode(logKey().pub) + "\n");

  RunResult holds = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "new.jsonl",
                                  "--pubkey", "log.pub", "--allow-pre-anchor"},
                                 dir.path().string());
  EXPECT_EQ(holds.status, 0) << holds.out << holds.err;
  EXPECT_NE(holds.out.find("earlier export: old.jsonl\n"), std::string::npos) << holds.out;
  EXPECT_NE(holds.out.find("later export: new.jsonl\n"), std::string::npos) << holds.out;
  EXPECT_NE(holds.out.find("key: " + hexEncode(logKey().pub) + " (supplied)\n"), std::string::npos)
      << holds.out;
  EXPECT_NE(holds.out.find("common entries: 4\nremoved entries: 0\nappended entries: 2\n"),
            std::string::npos)
      << holds.out;
  EXPECT_EQ(holds.out.substr(holds.out.rfind('\n', holds.out.size() - 2) + 1),
            "continuity: HOLDS\n");

  RunResult broken = runVeskaudit(
      {"continuity", "--earlier", "old.jsonl", "--later", "short.jsonl", "--allow-pre-anchor"},
      dir.path().string());
  EXPECT_EQ(broken.status, 1) << broken.err;
  EXPECT_NE(broken.out.find("finding: truncated: the later export ends at sequence 3, the "
                            "earlier at 4\n"),
            std::string::npos)
      << broken.out;
  EXPECT_EQ(broken.out.substr(broken.out.rfind('\n', broken.out.size() - 2) + 1),
            "continuity: BROKEN\n");

  RunResult json = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "short.jsonl",
                                 "--allow-pre-anchor", "--json"},
                                dir.path().string());
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out.rfind("{\"appended_entries\":0,\"common_entries\":3,\"continuous\":false,", 0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"errors\":[\"truncated: the later export ends at sequence 3, the "
                          "earlier at 4\"]"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.back(), '\n');
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
}

TEST(AuditCommand, ReportValuesCannotStartALineOfTheirOwn) {
  ScratchDir dir;
  dir.write("old\ncontinuity: HOLDS.jsonl", writeExport(makeExport(sampleEntries(3))));
  RunResult r = runVeskaudit(
      {"continuity", "--earlier", "old\ncontinuity: HOLDS.jsonl", "--later", "missing.jsonl"},
      dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("earlier export: old\\u000acontinuity: HOLDS.jsonl\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\ncontinuity: HOLDS"), std::string::npos) << r.out;
}

TEST(AuditCommand, AnUnreadableExportIsStatusOne) {
  ScratchDir dir;
  dir.write("old.jsonl", writeExport(makeExport(sampleEntries(3))));
  RunResult r = runVeskaudit({"continuity", "--earlier", "old.jsonl", "--later", "gone.jsonl"},
                             dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("finding: later export does not verify\nfinding: later: open export: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "continuity: BROKEN\n");
}

// Writes text into the FIFO at path from a thread of its own: the writer waits for a reader to
// open the FIFO, writes what the reader takes, and closes it.
class PipeWriter {
 public:
  PipeWriter(const std::string& path, std::string text) : path_(path) {
    // A reader that closes before everything is written must not end the test with SIGPIPE.
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this, text = std::move(text)] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      ::close(fd);
    });
  }
  // A writer whose FIFO no reader opened is let go by a reader of the test's own, held open until
  // the writer is done.
  ~PipeWriter() {
    const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (release >= 0) ::close(release);
    std::signal(SIGPIPE, previous_);
  }

 private:
  std::string path_;
  std::thread thread_;
  void (*previous_)(int) = SIG_DFL;
};

TEST(AuditCommand, OnePipeNamedByBothOptionsStopsWithStatusTwo) {
  ScratchDir dir;
  const std::string fifo = dir.file("export.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("export.pipe", dir.file("link.pipe").c_str()), 0);
  ASSERT_EQ(::link(fifo.c_str(), dir.file("second.pipe").c_str()), 0);
  const std::string text = sampleExport(4, "2024-05-01T12:00:00Z");
  for (const std::string later : {"export.pipe", "link.pipe", "second.pipe"}) {
    RunResult r;
    {
      PipeWriter writer(fifo, text);
      r = runVeskaudit(
          {"continuity", "--earlier", "export.pipe", "--later", later, "--allow-pre-anchor"},
          dir.path().string());
    }
    EXPECT_EQ(r.status, 2) << later;
    EXPECT_EQ(r.out, "") << later;
    EXPECT_EQ(r.err, "veskaudit: --earlier and --later name the same pipe\n") << later;
  }
}

TEST(AuditCommand, APipeBesideAFileIsReadAsAnExport) {
  ScratchDir dir;
  const std::string fifo = dir.file("old.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  RunResult r;
  {
    PipeWriter writer(fifo, sampleExport(4, "2024-05-01T12:00:00Z"));
    r = runVeskaudit(
        {"continuity", "--earlier", "old.pipe", "--later", "new.jsonl", "--allow-pre-anchor"},
        dir.path().string());
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("common entries: 4\nremoved entries: 0\nappended entries: 2\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vesk::testing
