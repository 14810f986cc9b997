// A witness's files in a tenant's folder: its checkpoint, named by the SHA-256 of its id, and the
// anchor lines of the cosigned folder, written whole, never replaced, and reached without
// following a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "checkpoint/format.h"
#include "state/folder.h"
#include "support/digest_reference.h"
#include "support/export_writer.h"
#include "support/file_tree.h"
#include "util/atomic_file.h"
#include "veskverify/veskverify.h"

namespace vesk::testing {
namespace {

using state::Folder;
using state::TenantFolder;

// The tenant is handed over already locked, because the checkpoint and cosigned calls take the
// lock as an argument. Members are destroyed in reverse order, so the lock goes first and the tree
// last; keep that order when adding one. The optionals are filled in the constructor, each from
// the member before it.
struct WitnessTenant {
  FileTree tree;
  std::optional<Folder> folder;
  std::optional<TenantFolder> tenant;
  std::optional<state::TenantLock> lock;

  WitnessTenant() {
    auto opened = Folder::open(tree.at("state"), true);
    EXPECT_TRUE(opened);
    folder.emplace(std::move(*opened));
    auto made = folder->makeTenant("tenant-acme");
    EXPECT_TRUE(made);
    tenant.emplace(std::move(*made));
    auto taken = tenant->lock(std::chrono::minutes(1));
    EXPECT_TRUE(taken);
    lock.emplace(std::move(*taken));
  }
  std::string cosigned(const std::string& name = "") const {
    return tenant->file("cosigned") + (name.empty() ? "" : "/" + name);
  }
};

// lstat looks at the path itself, so a link would show its own mode and not its target's. A
// missing path gives 0, which matches neither 0600 nor 0700, and the 07777 mask lets a stray
// setuid, setgid or sticky bit fail the comparison too.
unsigned permissionsOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WitnessFiles, AWitnessCheckpointIsNamedByTheSHA256OfTheWitnessId) {
  // Slashes, dots and a newline in an id come out as hex digits, so an id cannot steer the path
  // out of the tenant's folder.
  for (const std::string id : {"auditor-1", "../../etc/passwd", "a/b", "x\ny"}) {
    const std::string name = state::witnessCheckpointName(id);
    EXPECT_EQ(name, "witness-" + sha256Hex(id) + ".ckpt") << id;
  }
  // A fixed digest, so that an error shared by the library and sha256Hex would still show.
  EXPECT_EQ(state::witnessCheckpointName("auditor-1"),
            "witness-479c7744a5f4f2365b01a430da2f1282b6ead82284a0889c8297666de7a15e88.ckpt")
      << "(sha256sum of \"auditor-1\")";
}

TEST(WitnessFiles, AWitnessCheckpointIsWrittenAndReadBackBesideTheAuditsOwn) {
  WitnessTenant t;
  auto made = veskverify::VerifyAndCheckpointBytes(writeExport(makeExport(sampleEntries(4))),
                                                   veskverify::TrustInputs{});
  ASSERT_TRUE(made && made->Made);
  const std::string name = state::witnessCheckpointName("auditor-1");
  // A missing file is a success holding an empty optional: the outer value says whether the read
  // worked, the inner one whether there is a checkpoint.
  auto none = t.tenant->readCheckpointFile(name, *t.lock);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_FALSE(t.tenant->writeCheckpointFile(name, *made->Made, false, *t.lock));
  EXPECT_EQ(permissionsOf(t.tenant->file(name)), 0600u);
  auto back = t.tenant->readCheckpointFile(name, *t.lock);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->Head.RootHash, made->Made->Head.RootHash);
  EXPECT_EQ((*back)->Leaves, made->Made->Leaves);
  // The audit's checkpoint is another file.
  auto audits = t.tenant->readCheckpoint(*t.lock);
  ASSERT_TRUE(audits);
  EXPECT_FALSE(*audits);
  auto there = t.tenant->has(name);
  ASSERT_TRUE(there);
  EXPECT_TRUE(*there);

  // A link where it goes is refused as a checkpoint, not followed.
  const std::string other = state::witnessCheckpointName("auditor-2");
  // The link leads to the checkpoint just read back as good, so the refusal can only come from the
  // link itself.
  ASSERT_EQ(::symlink(t.tenant->file(name).c_str(), t.tenant->file(other).c_str()), 0);
  auto linked = t.tenant->readCheckpointFile(other, *t.lock);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is(checkpoint::ErrRefused));
  EXPECT_EQ(linked.error().message(),
            "checkpoint refused: " + t.tenant->file(other) +
                ": a symbolic link where the checkpoint goes; it is not followed");
}

TEST(WitnessFiles, AnAnchorLineIsWrittenOnceIntoAPrivateFolderAndNeverReplaced) {
  WitnessTenant t;
  // The cosigned folder does not exist yet either; reading reports that as no line, not as an
  // error.
  auto none = t.tenant->readCosigned("5-d740ce258dd170ca.jsonl", 1024, *t.lock);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // With a umask of 0 the modes checked below are those the code asks for, not ones the
  // environment narrowed. It is restored before the next ASSERT, which could leave the test early.
  const ::mode_t before = ::umask(0);
  Status written = t.tenant->writeCosigned("5-d740ce258dd170ca.jsonl", "line one\n", *t.lock);
  ::umask(before);
  ASSERT_FALSE(written) << written->message();
  EXPECT_EQ(permissionsOf(t.cosigned()), 0700u);
  EXPECT_EQ(permissionsOf(t.cosigned("5-d740ce258dd170ca.jsonl")), 0600u);
  auto read = t.tenant->readCosigned("5-d740ce258dd170ca.jsonl", 1024, *t.lock);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "line one\n");

  // Even identical content is refused, so a caller that repeats a write must expect ErrFileExists.
  for (const std::string content : {"line one\n", "line two\n"}) {
    Status again = t.tenant->writeCosigned("5-d740ce258dd170ca.jsonl", content, *t.lock);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->is(ErrFileExists));
  }
  EXPECT_EQ(t.tree.read("state/" + state::tenantFolderName("tenant-acme") +
                        "/cosigned/5-d740ce258dd170ca.jsonl"),
            "line one\n");

  // The line is 9 bytes long: over a limit of 4 it is refused whole, not cut to "line".
  auto large = t.tenant->readCosigned("5-d740ce258dd170ca.jsonl", 4, *t.lock);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message(),
            t.cosigned("5-d740ce258dd170ca.jsonl") + " is larger than 4 bytes");
}

TEST(WitnessFiles, LinksAndAFolderOthersCanWriteInAreRefusedWhereAnchorLinesGo) {
  {
    WitnessTenant t;
    t.tree.mkdir("elsewhere");
    // The target is a real folder, so following the link would have worked.
    ASSERT_EQ(::symlink(t.tree.at("elsewhere").c_str(), t.cosigned().c_str()), 0);
    Status refused = t.tenant->writeCosigned("1-00.jsonl", "x\n", *t.lock);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(),
              t.cosigned() + " is not a folder (a symbolic link is not followed)");
    auto unread = t.tenant->readCosigned("1-00.jsonl", 1024, *t.lock);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message(), refused->message());
  }
  {
    WitnessTenant t;
    // This write makes the cosigned folder, which must exist before a link can be planted in it.
    ASSERT_FALSE(t.tenant->writeCosigned("1-00.jsonl", "x\n", *t.lock));
    t.tree.write("elsewhere", "planted\n");
    ASSERT_EQ(::symlink(t.tree.at("elsewhere").c_str(), t.cosigned("2-00.jsonl").c_str()), 0);
    auto unread = t.tenant->readCosigned("2-00.jsonl", 1024, *t.lock);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message(),
              t.cosigned("2-00.jsonl") + " is a symbolic link; it is not followed");
    // The link occupies the name, so the write fails as it would over a regular file, and the
    // link's target keeps its text.
    Status refused = t.tenant->writeCosigned("2-00.jsonl", "x\n", *t.lock);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(ErrFileExists));
    EXPECT_EQ(t.tree.read("elsewhere"), "planted\n");
  }
  {
    WitnessTenant t;
    ASSERT_FALSE(t.tenant->writeCosigned("1-00.jsonl", "x\n", *t.lock));
    // The folder was private when made, so this shows that a later write checks it again.
    ASSERT_EQ(::chmod(t.cosigned().c_str(), 0777), 0);
    Status refused = t.tenant->writeCosigned("2-00.jsonl", "x\n", *t.lock);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "state folder " + t.cosigned() + " is writable by others");
  }
}

}  // namespace
}  // namespace vesk::testing
