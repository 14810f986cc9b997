// The auditor's state folder: a private folder per tenant named by the SHA-256 of its id, files
// reached only inside it, a lock that one judgement holds at a time, and a checkpoint read back as
// hostile input and written whole.
#include "state/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "checkpoint/format.h"
#include "support/dir_snapshot.h"
#include "support/export_writer.h"
#include "support/file_tree.h"
#include "util/atomic_file.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using state::Folder;
using state::TenantFolder;

// How long the tests wait for a lock that nothing else holds for long.
constexpr std::chrono::minutes kPatient(10);

// The checkpoint of the sample log with n entries, made by the library from a real export.
veskverify::Checkpoint sampleCheckpoint(size_t n) {
  auto made = veskverify::VerifyAndCheckpointBytes(writeExport(makeExport(sampleEntries(n))),
                                                   veskverify::TrustInputs{});
  EXPECT_TRUE(made && made->Made);
  return *made->Made;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The tenant's lock, taken as a judgement takes it; nullopt when it could not be.
std::optional<state::TenantLock> heldLock(const TenantFolder& tenant,
                                          std::chrono::milliseconds timeout) {
  auto taken = tenant.lock(timeout);
  EXPECT_TRUE(taken) << taken.error().message();
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

Folder openFolder(const std::string& path) {
  auto opened = Folder::open(path, true);
  EXPECT_TRUE(opened) << opened.error().message();
  return std::move(*opened);
}

TEST(StateFolder, ATenantsFolderIsNamedByTheSHA256OfItsId) {
  // sha256sum of the ids' bytes.
  EXPECT_EQ(state::tenantFolderName("tenant-acme"),
            "9332cc3fc0ec09d0f04fa8e1e08637b515cabe989342fe283c5da00e7916bb19");
  EXPECT_EQ(state::tenantFolderName(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(state::tenantFolderName("../x"),
            "d6b96a97d147daaae49eb87a5ca7bfbc280e79551016df8aa5edc5920d21c274");
}

TEST(StateFolder, IsMadePrivateWhenMissingAndRefusedWhenNotAFolder) {
  FileTree tree;
  const mode_t before = ::umask(0);
  bool made = false;
  auto opened = Folder::open(tree.at("state"), true, &made);
  ::umask(before);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(made);
  EXPECT_EQ(modeOf(tree.at("state")), 0700u);
  EXPECT_EQ(opened->path(), tree.at("state"));

  auto again = Folder::open(tree.at("state") + "//", true, &made);
  ASSERT_TRUE(again);
  EXPECT_FALSE(made);
  EXPECT_EQ(again->path(), tree.at("state"));

  tree.write("file", "x");
  struct Case {
    std::string path;
    bool make;
    std::string message;
  } cases[] = {
      {tree.at("file"), true, "state folder " + tree.at("file") + " is not a folder"},
      {tree.at("gone"), false,
       "state folder " + tree.at("gone") + " could not be opened: no such file or directory"},
      {tree.at("gone/deeper"), true,
       "state folder " + tree.at("gone/deeper") + " could not be made: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto refused = Folder::open(c.path, c.make);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  EXPECT_FALSE(tree.exists("gone"));
}

// The superuser writes in any folder: as the superuser, the folder is opened by a child process
// that has become the unprivileged user "nobody" (uid 65534).
TEST(StateFolder, AFolderThisProcessCannotWriteInIsRefused) {
  FileTree tree;
  tree.mkdir("state");
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.at("state").c_str(), root ? 0755 : 0500), 0);
  const std::string want = "state folder " + tree.at("state") + " is not writable";
  auto attempt = [&] {
    auto refused = Folder::open(tree.at("state"), true);
    return !refused && refused.error().message() == want;
  };
  if (!root) {
    EXPECT_TRUE(attempt());
  } else {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(dropped && attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::chmod(tree.at("state").c_str(), 0700);
}

TEST(StateFolder, ATenantsFolderIsMadePrivateOnlyWhenAsked) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto none = folder.tenant("tenant-acme");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(snapshot(tree.at("state")).size(), 0u);

  const mode_t before = ::umask(0);
  auto made = folder.makeTenant("tenant-acme");
  ::umask(before);
  ASSERT_TRUE(made) << made.error().message();
  const std::string name = tree.at("state/") + state::tenantFolderName("tenant-acme");
  EXPECT_EQ(made->path(), name);
  EXPECT_EQ(modeOf(name), 0700u);
  auto found = folder.tenant("tenant-acme");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->file("checkpoint"), name + "/checkpoint");
  EXPECT_TRUE(folder.makeTenant("tenant-acme"));  // there already
}

TEST(StateFolder, TheCheckpointIsWrittenPrivateWholeAndReadBack) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto tenant = folder.makeTenant("tenant-acme");
  ASSERT_TRUE(tenant);
  auto there = tenant->hasCheckpoint();
  ASSERT_TRUE(there);
  EXPECT_FALSE(*there);
  auto lock = tenant->lock(kPatient);
  ASSERT_TRUE(lock) << lock.error().message();
  auto none = tenant->readCheckpoint(*lock);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const veskverify::Checkpoint four = sampleCheckpoint(4);
  ASSERT_FALSE(tenant->writeCheckpoint(four, false, *lock));
  const std::string file = tenant->file("checkpoint");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(tenant->file("lock")), 0600u);
  EXPECT_TRUE(*tenant->hasCheckpoint());
  auto read = tenant->readCheckpoint(*lock);
  ASSERT_TRUE(read && read->has_value()) << (read ? "" : read.error().message());
  EXPECT_EQ((*read)->Head.TreeSize, 4u);
  EXPECT_EQ((*read)->Leaves, four.Leaves);

  // Never over one that is there unless asked to; then in one step.
  const std::string bytes = tree.read(file.substr(tree.path().size() + 1));
  Status kept = tenant->writeCheckpoint(sampleCheckpoint(6), false, *lock);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is(ErrFileExists));
  EXPECT_EQ(readFile(file), bytes);
  ASSERT_FALSE(tenant->writeCheckpoint(sampleCheckpoint(6), true, *lock));
  EXPECT_EQ((*tenant->readCheckpoint(*lock))->Head.TreeSize, 6u);
  for (const auto& [path, entry] : snapshot(tenant->path())) {
    EXPECT_TRUE(path == "checkpoint" || path == "lock") << path;  // no temporary file is left
  }
}

TEST(StateFolder, TheTenantFileHoldsTheIdForPeopleBrowsing) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  const std::string id = "tenant/with\nnewline";
  auto tenant = folder.makeTenant(id);
  ASSERT_TRUE(tenant);
  ASSERT_FALSE(tenant->labelTenant(id));
  EXPECT_EQ(readFile(tenant->file("tenant")), id + "\n");
  EXPECT_EQ(modeOf(tenant->file("tenant")), 0600u);
  ASSERT_FALSE(tenant->labelTenant(id));  // once
  EXPECT_EQ(readFile(tenant->file("tenant")), id + "\n");
}

// A damaged checkpoint is refused naming its file; one that cannot be opened (here a symbolic
// link planted in its place, which is never followed) is an error of another kind.
TEST(StateFolder, ACheckpointReadBackIsHostileInput) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto tenant = folder.makeTenant("tenant-acme");
  ASSERT_TRUE(tenant);
  auto lock = tenant->lock(kPatient);
  ASSERT_TRUE(lock);
  ASSERT_FALSE(tenant->writeCheckpoint(sampleCheckpoint(4), false, *lock));
  const std::string file = tenant->file("checkpoint");
  std::string bytes = readFile(file);
  bytes[bytes.size() / 2] ^= 0x01;
  tree.write(file.substr(tree.path().size() + 1), bytes);
  auto refused = tenant->readCheckpoint(*lock);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(checkpoint::ErrRefused));
  EXPECT_EQ(refused.error().message(),
            "checkpoint refused: " + file +
                ": its digest does not match its contents: the file is damaged");

  ASSERT_EQ(::unlink(file.c_str()), 0);
  tree.write("elsewhere.ckpt", readFile(file));
  ASSERT_EQ(::symlink(tree.at("elsewhere.ckpt").c_str(), file.c_str()), 0);
  // A link planted where the checkpoint goes is refused, not followed, though it leads to a good
  // checkpoint.
  auto linked = tenant->readCheckpoint(*lock);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is(checkpoint::ErrRefused));
  EXPECT_EQ(linked.error().message(),
            "checkpoint refused: " + file +
                ": a symbolic link where the checkpoint goes; it is not followed");
}

// A state folder a neighbour could write in, or whose tenant folders one could, is refused before
// anything is read from it; so is a link planted where a tenant's folder goes.
TEST(StateFolder, AFolderOthersCouldWriteInOrALinkInItIsRefused) {
  const std::string tenant = state::tenantFolderName("tenant-acme");
  struct Case {
    std::string name;
    std::function<void(const FileTree&)> plant;
    std::string where;  // the path named, under the tree
    std::string what;
  } cases[] = {
      {"state folder writable by all",
       [](const FileTree& t) { ::chmod(t.at("state").c_str(), 0777); }, "state",
       "is writable by others"},
      {"state folder writable by its group",
       [](const FileTree& t) { ::chmod(t.at("state").c_str(), 0770); }, "state",
       "is writable by others"},
      {"tenant folder writable by others",
       [&](const FileTree& t) { ::chmod(t.at("state/" + tenant).c_str(), 0703); },
       "state/" + tenant, "is writable by others"},
      {"a link where a tenant folder goes",
       [&](const FileTree& t) {
         t.mkdir("elsewhere");
         ::rename(t.at("state/" + tenant).c_str(), t.at("elsewhere/moved").c_str());
         t.symlink(t.at("elsewhere/moved"), "state/" + tenant);
       },
       "state/" + tenant, "is a symbolic link, not a tenant folder; it is not followed"},
  };
  for (const Case& c : cases) {
    FileTree tree;
    {
      Folder folder = openFolder(tree.at("state"));
      ASSERT_TRUE(folder.makeTenant("tenant-acme"));
    }
    c.plant(tree);
    auto refused = Folder::open(tree.at("state"), true);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), "state folder " + tree.at(c.where) + " " + c.what)
        << c.name;
  }
}

// A tenant's folder made private again after the state folder was opened is refused when it is
// opened.
TEST(StateFolder, ATenantFolderOpenedLaterIsCheckedAgain) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  ASSERT_TRUE(folder.makeTenant("tenant-acme"));
  const std::string path = tree.at("state/" + state::tenantFolderName("tenant-acme"));
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  auto opened = folder.tenant("tenant-acme");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "state folder " + path + " is writable by others");
  auto made = folder.makeTenant("tenant-acme");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "state folder " + path + " is writable by others");
}

// As the superuser: a state folder that belongs to another user is refused.
TEST(StateFolder, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder away";
  FileTree tree;
  tree.mkdir("state");
  ASSERT_EQ(::chmod(tree.at("state").c_str(), 0700), 0);
  ASSERT_EQ(::chown(tree.at("state").c_str(), 65534, 65534), 0);
  auto refused = Folder::open(tree.at("state"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "state folder " + tree.at("state") + " belongs to another user");
  ASSERT_EQ(::chown(tree.at("state").c_str(), 0, 0), 0);
}

// A link planted where the lock goes is not followed.
TEST(StateFolder, ALinkWhereTheLockGoesIsRefused) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto tenant = folder.makeTenant("tenant-acme");
  ASSERT_TRUE(tenant);
  tree.write("elsewhere", "");
  const std::string lock = tenant->file("lock");
  ASSERT_EQ(::symlink(tree.at("elsewhere").c_str(), lock.c_str()), 0);
  auto refused = tenant->lock(kPatient);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "lock " + lock + " is a symbolic link; it is not followed");
}

// flock(2) locks belong to an open file: a second lock of the tenant, even in this process, waits
// until the first is let go.
TEST(StateFolder, TheTenantsLockIsHeldByOneJudgementAtATime) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto tenant = folder.makeTenant("tenant-acme");
  ASSERT_TRUE(tenant);
  std::optional<state::TenantLock> first = heldLock(*tenant, kPatient);
  ASSERT_TRUE(first);
  std::atomic<bool> second{false};
  std::thread other([&] {
    auto again = folder.tenant("tenant-acme");
    ASSERT_TRUE(again && again->has_value());
    auto taken = (*again)->lock(kPatient);
    ASSERT_TRUE(taken);
    second = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second);
  first.reset();
  other.join();
  EXPECT_TRUE(second);
}

// A lock another judgement keeps is given up once the timeout has passed, at once for a timeout of
// zero; one let go while a judgement waits is taken.
TEST(StateFolder, TheTenantsLockIsAwaitedNoLongerThanTheTimeout) {
  FileTree tree;
  Folder folder = openFolder(tree.at("state"));
  auto tenant = folder.makeTenant("tenant-acme");
  ASSERT_TRUE(tenant);
  std::optional<state::TenantLock> held = heldLock(*tenant, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
    const auto start = std::chrono::steady_clock::now();
    auto refused = tenant->lock(timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused) << timeout.count();
    EXPECT_TRUE(refused.error().is(state::ErrLockTimedOut));
    EXPECT_EQ(refused.error().message(), "the lock stayed taken: " + tenant->file("lock"));
    EXPECT_GE(waited, timeout);
  }

  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
  });
  auto taken = tenant->lock(kPatient);
  letGo.join();
  EXPECT_TRUE(taken) << taken.error().message();
}

}  // namespace
}  // namespace vesk::testing
