// veskaudit audit through the real executable when a run does not end as it should: killed at any
// moment, stopped by a full disk, or kept waiting by a tenant another run is auditing. Each
// tenant's checkpoint is then the old one or the new one, read back as hostile input, and what a
// killed run left is removed by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "cli/command.h"
#include "support/digest_reference.h"
#include "support/dir_snapshot.h"
#include "support/export_writer.h"

namespace vesk::testing {
namespace {

// The tenants of the runs below.
const std::vector<std::string> kStateTenants = {"tenant-acme", "tenant-globex", "tenant-initech",
                                                "tenant-umbrella", "tenant-hooli"};

// The export of tenant's log in its generation g: sequences 1..(20 + 5g), the head signed g hours
// after midnight of 1 May 2024, so that each generation extends the one before.
std::string generationExport(const std::string& tenant, size_t g) {
  const std::string signedAt = strf("2024-05-%02zuT%02zu:00:00Z", 1 + g / 24, g % 24);
  return writeExport(exportSignedAt(tenantEntries(tenant, 20 + 5 * g), signedAt));
}

// The name of the file of generation g of a tenant.
std::string generationFile(const std::string& tenant, size_t g) {
  return strf("g%zu-%s.jsonl", g, tenant.c_str());
}

// The path of a tenant's file in the state folder "state" of dir: its folder is named by the
// SHA-256 of the id's bytes.
std::filesystem::path stateFileOf(const ScratchDir& dir, const std::string& tenant,
                                  const std::string& name) {
  return dir.file("state") / sha256Hex(tenant) / name;
}

// Every name in the state folder's tenant folders but those of the three files a tenant has.
std::vector<std::string> strayFiles(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : snapshot(dir.file("state").string())) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) continue;  // a tenant folder
    const std::string name = path.substr(slash + 1);
    if (name != "tenant" && name != "checkpoint" && name != "lock" && name != "status") {
      out.push_back(path);
    }
  }
  return out;
}

// What identifies a checkpoint's export: the tenant, the export's SHA-256 and the signed head.
std::string checkpointIdentity(const veskverify::Checkpoint& c) {
  return c.TenantID + " " + c.ExportSHA256 + " " + std::to_string(c.Head.TreeSize) + " " +
         c.Head.RootHash + " " + hexEncode(c.Head.Signature);
}

// The export's checkpoint as the library makes it from the export's bytes, independently of any
// audit: its identity.
std::string madeCheckpointIdentity(const std::string& exportBytes) {
  auto made = veskverify::VerifyAndCheckpointBytes(exportBytes, veskverify::TrustInputs{});
  EXPECT_TRUE(made && made->Made);
  return made && made->Made ? checkpointIdentity(*made->Made) : "";
}

// The first line of a run's output, with its newline.
std::string firstLineOf(const std::string& out) {
  return out.substr(0, out.find('\n') + 1);
}

// Runs veskaudit audit --state state in dir with the arguments that follow.
RunResult auditState(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"audit", "--state", "state"});
  return runVeskaudit(args, dir.path().string());
}

// The audit of generation g of every tenant, as arguments.
std::vector<std::string> generationArgs(size_t g) {
  std::vector<std::string> args = {"audit", "--state", "state"};
  for (const std::string& tenant : kStateTenants) args.push_back(generationFile(tenant, g));
  return args;
}

// Runs after runs, each killed with SIGKILL at a random moment: after each, every tenant's
// checkpoint is the one that was there before the run, byte for byte, or the checkpoint of the
// export the run judged, and it reads back as a checkpoint; a tenant without one before has none
// or the new one. One more run that is not killed judges every tenant and leaves no temporary file.
TEST(AuditInterrupted, ARunKilledAtAnyMomentLeavesEachCheckpointOldOrNew) {
  ScratchDir dir;
  constexpr size_t kKills = 40;
  std::map<std::pair<std::string, size_t>, std::string> made;  // the checkpoints' identities
  for (size_t g = 0; g <= kKills; ++g) {
    for (const std::string& tenant : kStateTenants) {
      const std::string bytes = generationExport(tenant, g);
      dir.write(generationFile(tenant, g), bytes);
      made[{tenant, g}] = madeCheckpointIdentity(bytes);
    }
  }

  // How long a whole run takes here, from the fastest of three into a state folder of their own,
  // judging the first generation and then the second: the kills fall within that time.
  std::chrono::steady_clock::duration whole = std::chrono::hours(1);
  for (int probe = 0; probe < 3; ++probe) {
    for (size_t g : {0, 1}) {
      std::vector<std::string> args = generationArgs(g);
      args[2] = "probe-state";
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(runVeskaudit(args, dir.path().string()).status, 0);
      whole = std::min(whole, std::chrono::steady_clock::now() - start);
    }
    std::filesystem::remove_all(dir.file("probe-state"));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(strf("seed %u", seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 5 / 4);
  std::map<std::string, std::string> before;  // each tenant's checkpoint file; absent: none
  size_t killed = 0, replaced = 0, leftovers = 0;
  for (size_t g = 0; g < kKills; ++g) {
    SCOPED_TRACE(strf("run %zu", g));
    const pid_t pid = startVeskaudit(generationArgs(g), dir.path().string());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    for (const std::string& tenant : kStateTenants) {
      SCOPED_TRACE(tenant);
      const std::filesystem::path file = stateFileOf(dir, tenant, "checkpoint");
      const bool there = std::filesystem::exists(file);
      const auto old = before.find(tenant);
      if (!there) {
        EXPECT_EQ(old, before.end()) << "the checkpoint went away";
        continue;
      }
      const std::string bytes = readFile(file);
      auto read = veskverify::ReadCheckpointBytes(bytes);
      ASSERT_TRUE(read) << read.error().Message;
      if (old == before.end() || old->second != bytes) {
        EXPECT_EQ(checkpointIdentity(*read), (made[{tenant, g}])) << "neither old nor new";
        ++replaced;
      }
      before[tenant] = bytes;
      // The tenant file is whole when it is there.
      const std::filesystem::path label = stateFileOf(dir, tenant, "tenant");
      if (std::filesystem::exists(label)) {
        EXPECT_EQ(readFile(label), tenant + "\n");
      }
    }
    leftovers += strayFiles(dir).size();
  }
  std::cout << "[ kills    ] " << kKills << " runs, " << killed << " killed before they ended, "
            << replaced << " checkpoints replaced, " << leftovers
            << " temporary files seen after a kill; a whole run took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms\n";
  EXPECT_GT(killed, 0u);

  std::vector<std::string> last = generationArgs(kKills);
  last.erase(last.begin(), last.begin() + 3);
  RunResult r = auditState(dir, last);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& tenant : kStateTenants) {
    auto read = veskverify::ReadCheckpointFile(stateFileOf(dir, tenant, "checkpoint").string());
    ASSERT_TRUE(read) << read.error().Message;
    EXPECT_EQ(checkpointIdentity(*read), (made[{tenant, kKills}])) << tenant;
  }
  EXPECT_EQ(strayFiles(dir), std::vector<std::string>{});
}

// Under a limit on the size of the files it writes (`ulimit -f`), a checkpoint cannot be written:
// the export is not judged and says why, the checkpoint there stays byte for byte and a tenant
// without one gets none, and no temporary file is left.
TEST(AuditInterrupted, AFullDiskLeavesTheCheckpointAsItWasAndNoTemporaryFile) {
  ScratchDir dir;
  dir.write("march.jsonl", generationExport("tenant-acme", 0));
  dir.write("april.jsonl", generationExport("tenant-acme", 1));
  // More than the tenant file ("tenant-acme" and a newline), less than any checkpoint.
  constexpr uint64_t kLimit = 64;
  const std::string path = "state/" + sha256Hex("tenant-acme") + "/checkpoint";
  const std::string summary =
      "summary: 1 export(s): 0 first, 0 holds, 0 broken, 0 failed, 1 not_judged, 0 "
      "state_refused\n";

  RunResult first = runVeskauditWithFileSizeLimit({"audit", "--state", "state", "march.jsonl"},
                                                  dir.path().string(), kLimit);
  EXPECT_EQ(first.status, 3) << first.err;
  EXPECT_EQ(first.out, "not_judged: tenant tenant-acme, march.jsonl: write checkpoint: write " +
                           path + ": file too large\n" + summary);
  EXPECT_FALSE(std::filesystem::exists(dir.file(path)));
  EXPECT_EQ(strayFiles(dir), std::vector<std::string>{});

  ASSERT_EQ(auditState(dir, {"march.jsonl"}).status, 0);
  const std::string kept = readFile(dir.file(path));
  ASSERT_GT(kept.size(), kLimit);
  RunResult later = runVeskauditWithFileSizeLimit({"audit", "--state", "state", "april.jsonl"},
                                                  dir.path().string(), kLimit);
  EXPECT_EQ(later.status, 3) << later.err;
  EXPECT_EQ(later.out, "not_judged: tenant tenant-acme, april.jsonl: write checkpoint: write " +
                           path + ": file too large; the tenant's checkpoint is left as it was\n" +
                           summary);
  EXPECT_EQ(readFile(dir.file(path)), kept);
  EXPECT_EQ(strayFiles(dir), std::vector<std::string>{});

  RunResult unlimited = auditState(dir, {"april.jsonl"});
  EXPECT_EQ(unlimited.status, 0) << unlimited.out;
  EXPECT_EQ(
      firstLineOf(unlimited.out),
      "holds: tenant tenant-acme, april.jsonl: checkpoint advanced from tree size 20 to 25\n");
}

// A tenant whose lock another run keeps longer than --lock-timeout is not judged, and the run goes
// on; with the lock let go, the export is judged.
TEST(AuditInterrupted, ALockHeldLongerThanTheTimeoutLeavesTheExportNotJudged) {
  ScratchDir dir;
  dir.write("march.jsonl", generationExport("tenant-acme", 0));
  dir.write("april.jsonl", generationExport("tenant-acme", 1));
  dir.write("globex.jsonl", generationExport("tenant-globex", 0));
  ASSERT_EQ(auditState(dir, {"march.jsonl"}).status, 0);
  const std::string kept = readFile(stateFileOf(dir, "tenant-acme", "checkpoint"));

  const int fd = ::open(stateFileOf(dir, "tenant-acme", "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string want =
      "not_judged: tenant tenant-acme, april.jsonl: tenant \"tenant-acme\" is being audited by "
      "another run\n"
      "first: tenant tenant-globex, globex.jsonl: checkpoint written at tree size 20\n"
      "summary: 2 export(s): 1 first, 0 holds, 0 broken, 0 failed, 1 not_judged, 0 "
      "state_refused\n";
  for (const std::string timeout : {"1", "0"}) {
    SCOPED_TRACE(timeout);
    std::filesystem::remove_all(dir.file("state") / sha256Hex("tenant-globex"));
    const auto start = std::chrono::steady_clock::now();
    RunResult r = auditState(dir, {"--lock-timeout", timeout, "april.jsonl", "globex.jsonl"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(readFile(stateFileOf(dir, "tenant-acme", "checkpoint")), kept);
    EXPECT_GE(took, std::chrono::seconds(std::stoi(timeout)));
    // Without the option the run would wait ten minutes.
    EXPECT_LT(took, std::chrono::minutes(1));
  }
  ::close(fd);

  RunResult r = auditState(dir, {"--lock-timeout=1", "april.jsonl"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      firstLineOf(r.out),
      "holds: tenant tenant-acme, april.jsonl: checkpoint advanced from tree size 20 to 25\n");
}

// --lock-timeout takes seconds, or a whole number with the unit ms, s, m or h; anything else, or a
// duration of more milliseconds than 63 bits hold, stops the run before anything is judged.
TEST(AuditInterrupted, TheLockTimeoutIsADurationInSecondsOrWithAUnit) {
  ScratchDir dir;
  dir.write("acme.jsonl", generationExport("tenant-acme", 0));
  const std::string malformed =
      ": give a whole number of seconds, or a whole number with the unit ms, s, m or h\n";
  const std::string hint = "Run `veskaudit audit --help` for usage.\n";
  struct Case {
    std::string value;
    std::string err;
  } refused[] = {
      {"", malformed},
      {"-1", malformed},
      {"+1", malformed},
      {"1.5", malformed},
      {"1.5s", malformed},
      {"10x", malformed},
      {"s", malformed},
      {"1 s", malformed},
      {" 1", malformed},
      {"10M", malformed},
      {"1sec", malformed},
      {"1d", malformed},
      // 2^63 milliseconds, and the first whole seconds, minutes and hours beyond 2^63 - 1.
      {"9223372036854775808ms", ": too long\n"},
      {"9223372036854776s", ": too long\n"},
      {"153722867280913m", ": too long\n"},
      {"2562047788016h", ": too long\n"},
      {"99999999999999999999999", ": too long\n"},
  };
  for (const Case& c : refused) {
    RunResult r = auditState(dir, {"--lock-timeout=" + c.value, "acme.jsonl"});
    EXPECT_EQ(r.status, 2) << c.value;
    EXPECT_EQ(r.out, "") << c.value;
    EXPECT_EQ(r.err, "veskaudit: invalid duration " + quote(c.value) + " for --lock-timeout" +
                         c.err + hint);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("state")));

  for (const std::string value :
       {"0", "90", "1500ms", "2m", "1h", "9223372036854775807ms", "2562047788015h"}) {
    RunResult r = auditState(dir, {"--lock-timeout", value, "acme.jsonl"});
    EXPECT_EQ(r.status, 0) << value << r.err;
  }
}

}  // namespace
}  // namespace vesk::testing
