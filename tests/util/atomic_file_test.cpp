// Files written whole or not at all, private, and never replacing what was not to be replaced.
#include "util/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/process.h"

namespace vesk::testing {
namespace {

// Writes the pieces one after the other.
std::function<Status(const std::function<Status(std::string_view)>&)> pieces(
    std::vector<std::string> parts) {
  return [parts](const std::function<Status(std::string_view)>& write) -> Status {
    for (const auto& p : parts) VESK_RETURN_IF_ERROR(write(p));
    return std::nullopt;
  };
}

// The names in the folder, sorted.
std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, WritesAPrivateFileWhole) {
  TempDir dir;
  const std::string path = dir.file("a.ckpt").string();
  const mode_t before = ::umask(0);
  Status err = writeFileAtomically(path, false, pieces({"one ", "two"}));
  ::umask(before);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(readFile(path), "one two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
}

TEST(AtomicFile, NeverReplacesAFileWithoutBeingAskedTo) {
  TempDir dir;
  const std::string path = dir.write("a.ckpt", "kept");
  Status err = writeFileAtomically(path, false, pieces({"new"}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(ErrFileExists));
  EXPECT_EQ(err->message(), "a file is already there: " + path);
  EXPECT_EQ(readFile(path), "kept");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
}

TEST(AtomicFile, NeverReplacesAFileThatAppearsWhileWriting) {
  TempDir dir;
  const std::string path = dir.file("a.ckpt").string();
  Status err = writeFileAtomically(path, false, [&](const auto& write) -> Status {
    dir.write("a.ckpt", "theirs");  // another writer, between the check and the placing
    return write("ours");
  });
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(ErrFileExists)) << err->message();
  EXPECT_EQ(readFile(path), "theirs");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
}

TEST(AtomicFile, NeverFollowsOrReplacesALinkWithoutBeingAskedTo) {
  TempDir dir;
  const std::string target = dir.write("target", "kept");
  ASSERT_EQ(::symlink("target", dir.file("a.ckpt").c_str()), 0);
  Status err = writeFileAtomically(dir.file("a.ckpt").string(), false, pieces({"new"}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(ErrFileExists));
  EXPECT_EQ(readFile(target), "kept");
}

TEST(AtomicFile, ReplacesInOneStepWhenAsked) {
  TempDir dir;
  const std::string path = dir.write("a.ckpt", "old");
  Status err = writeFileAtomically(path, true, pieces({"new"}));
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
}

TEST(AtomicFile, AFailedWriteLeavesWhatWasThere) {
  TempDir dir;
  const std::string path = dir.write("a.ckpt", "old");
  for (bool replace : {false, true}) {
    Status err = writeFileAtomically(path, replace, [](const auto& write) -> Status {
      (void)write("half");
      return Error("disk full");
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), replace ? "disk full" : "a file is already there: " + path);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
  }
  const std::string fresh = dir.file("b.ckpt").string();
  Status err =
      writeFileAtomically(fresh, false, [](const auto&) -> Status { return Error("disk full"); });
  ASSERT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.ckpt"});
}

TEST(AtomicFile, AMissingFolderIsAnError) {
  TempDir dir;
  const std::string path = dir.file("missing/a.ckpt").string();
  Status err = writeFileAtomically(path, false, pieces({"x"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "open folder " + dir.file("missing").string() + ": no such file or directory");
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// Relative to a folder's descriptor the file goes into that folder, wherever the folder was moved
// meanwhile; a symbolic link at the file's name is taken for a file there (never followed), and
// replaced itself when replacing was asked for.
TEST(AtomicFile, WritesIntoTheFolderOfTheDescriptor) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("a"));
  const int fd = ::open(dir.file("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::filesystem::rename(dir.file("a"), dir.file("b"));
  ASSERT_FALSE(writeFileAtomicallyAt(fd, "x", "a/x", false, pieces({"one"})));
  EXPECT_EQ(readFile(dir.file("b/x")), "one");
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));

  std::filesystem::create_symlink(dir.file("outside"), dir.file("b/y"));
  Status kept = writeFileAtomicallyAt(fd, "y", "a/y", false, pieces({"two"}));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is(ErrFileExists));
  EXPECT_EQ(kept->message(), "a file is already there: a/y");
  ASSERT_FALSE(writeFileAtomicallyAt(fd, "y", "a/y", true, pieces({"two"})));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("b/y")));
  EXPECT_EQ(readFile(dir.file("b/y")), "two");
  EXPECT_FALSE(std::filesystem::exists(dir.file("outside")));
  EXPECT_EQ(names(dir.file("b")), (std::vector<std::string>{"x", "y"}));
  ::close(fd);
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// A writer killed half way through leaves its new file, named ".vesk-", 16 lower-case hexadecimal
// digits, ".tmp", beside the file it was to replace; the clean-up removes that file and any other
// regular file so named, and nothing else: no other name, no link (nor what it leads to), no
// folder.
TEST(AtomicFile, TheNewFilesOfStoppedWritersAreRemovedAndNothingElse) {
  TempDir dir;
  dir.write("a.ckpt", "old");
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)writeFileAtomicallyAt(fd, "a.ckpt", "a.ckpt", true, [](const auto& write) -> Status {
      (void)write("half of the new");
      ::_exit(0);  // as if killed: nothing is cleaned up
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left = names(dir.path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "a.ckpt");
  EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\.vesk-[0-9a-f]{16}\.tmp)"))) << left[0];
  EXPECT_EQ(readFile(dir.file(left[0])), "half of the new");

  const std::vector<std::string> kept = {
      ".vesk-0123456789ABCDEF.tmp",      // upper-case digits
      ".vesk-0123456789abcde.tmp",       // 15 digits
      ".vesk-0123456789abcdef0.tmp",     // 17
      ".vesk-0123456789abcdef.tmp.bak",  // more after the name
      "x.vesk-0123456789abcdef.tmp",     // more before it
      "vesk-0123456789abcdef.tmp",       // no dot
      ".vesk-0123456789abcdeg.tmp",      // not hexadecimal
      ".vesk-0123456789abcdef.tmq",
  };
  for (const std::string& name : kept) dir.write(name, "kept");
  dir.write(".vesk-00000000000000ff.tmp", "also stale");
  std::filesystem::create_directory(dir.file(".vesk-1111111111111111.tmp"));
  dir.write(".vesk-1111111111111111.tmp/inside", "kept");
  const std::string outside = dir.write("outside", "kept");
  std::filesystem::create_symlink(outside, dir.file(".vesk-2222222222222222.tmp"));

  ASSERT_FALSE(removeTemporaryFilesAt(fd, dir.path().string()));
  std::vector<std::string> want = kept;
  for (std::string name :
       {"a.ckpt", "outside", ".vesk-1111111111111111.tmp", ".vesk-2222222222222222.tmp"}) {
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dir.path()), want);
  EXPECT_EQ(readFile(dir.file("a.ckpt")), "old");
  EXPECT_EQ(readFile(outside), "kept");
  EXPECT_EQ(readFile(dir.file(".vesk-1111111111111111.tmp/inside")), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".vesk-2222222222222222.tmp")));
  ::close(fd);
}

}  // namespace
}  // namespace vesk::testing
