// End-to-end timing of veskaudit audit over a fleet, beside one veskverify process per export:
//
//   vesk_audit_fleet_bench --verify-bin build-bench/veskverify --audit-bin build-bench/veskaudit
//                          [--dir DIR] [--runs N] [--tenants N] [--large N] [--no-small]
//                          [--no-large]
//
// Generates, once, into DIR/fleet: `--tenants` exports (default 10,000) of 100 entries, each of
// its own tenant, and `--large` exports (default 8) of 10^6 entries, each of its own tenant, all
// signed v3 exports with an anchor over the head countersigned by two witnesses. Then, in rounds
// that alternate the commands (after one untimed round, so that the files are in the page cache):
//
//   small: `parallel -j2 veskverify --export {} ...` over the small exports, against a first
//          audit (from an empty state folder) and a second audit (from the checkpoints the first
//          left) of all of them with veskaudit audit --quiet;
//   large: veskverify on the large exports one after the other, against a first and a second
//          audit of them (--jobs 2), with the audit's peak memory against the bound of two
//          verifications, 40 bytes an entry of two earlier checkpoints and 50 MiB.
//
// Prints medians of wall and CPU (user + system) time, the throughput ratios, and load averages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/export_stream.h"
#include "util/text.h"

extern char** environ;

namespace {

using vesk::testing::BulkExportSpec;

struct Measured {
  double wall = 0;
  double cpu = 0;
  double rssMiB = 0;
  int status = -1;
};

// Runs argv (standard output and error to /dev/null) and measures it with its descendants.
Measured run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Measured m;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return m;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The exports of a set, generated once; their list file.
std::string ensureSet(const std::string& dir, const std::string& name, size_t count,
                      size_t entries) {
  const std::string folder = dir + "/" + name;
  const std::string list = folder + "/list.txt";
  if (std::filesystem::exists(list)) return list;
  std::filesystem::create_directories(folder);
  std::string paths;
  for (size_t i = 0; i < count; ++i) {
    BulkExportSpec spec;
    spec.entries = entries;
    spec.tenant = "tenant-" + name + "-" + std::to_string(i);
    const std::string path = folder + "/" + std::to_string(i) + ".jsonl";
    if (auto err = vesk::testing::writeBulkExport(path, spec)) {
      std::fprintf(stderr, "generate %s: %s\n", path.c_str(), err->message().c_str());
      std::exit(2);
    }
    paths += path + "\n";
  }
  std::ofstream(folder + "/witness-trust.json")
      << vesk::testing::bulkWitnessTrust(BulkExportSpec{});
  std::ofstream(folder + "/log.pub") << vesk::hexEncode(vesk::testing::logKey().pub) << "\n";
  std::ofstream(list) << paths;
  return list;
}

struct Column {
  std::string name;
  std::vector<std::string> argv;
  std::vector<Measured> runs;
  std::string before;  // a shell command run before each timed run (not timed)
};

void measureRounds(std::vector<Column>& cols, int rounds) {
  for (int r = -1; r < rounds; ++r) {
    for (Column& c : cols) {
      if (!c.before.empty()) run({"sh", "-c", c.before});
      Measured m = run(c.argv);
      if (r >= 0) c.runs.push_back(m);
    }
  }
}

struct Medians {
  double wall, cpu, rss;
  int status;
};

Medians mediansOf(const Column& c) {
  std::vector<double> w, u, m;
  for (const Measured& x : c.runs) {
    w.push_back(x.wall);
    u.push_back(x.cpu);
    m.push_back(x.rssMiB);
  }
  return {median(w), median(u), median(m), c.runs.empty() ? -1 : c.runs.back().status};
}

void printTable(const std::vector<Column>& cols, double exports) {
  const Medians base = mediansOf(cols[0]);
  std::printf(
      "| command | wall s | cpu s | exports/s | x wall | x cpu | peak RSS MiB | status |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Column& c : cols) {
    const Medians m = mediansOf(c);
    std::printf("| %s | %.3f | %.3f | %.1f | %.2f | %.2f | %.1f | %d |\n", c.name.c_str(), m.wall,
                m.cpu, exports / m.wall, m.wall / base.wall, m.cpu / base.cpu, m.rss, m.status);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string verify = "build-bench/veskverify", audit = "build-bench/veskaudit";
  std::string dir = "build-bench/bench-data";
  int rounds = 3;
  size_t tenants = 10000, large = 8;
  bool small = true, big = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--verify-bin") {
      verify = value();
    } else if (a == "--audit-bin") {
      audit = value();
    } else if (a == "--dir") {
      dir = value();
    } else if (a == "--runs") {
      rounds = std::stoi(value());
    } else if (a == "--tenants") {
      tenants = std::stoul(value());
    } else if (a == "--large") {
      large = std::stoul(value());
    } else if (a == "--no-small") {
      small = false;
    } else if (a == "--no-large") {
      big = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s --verify-bin B --audit-bin B [--dir D] [--runs N] "
                   "[--tenants N] [--large N] [--no-small] [--no-large]\n",
                   argv[0]);
      return 2;
    }
  }
  dir = std::filesystem::absolute(dir).string() + "/fleet";
  verify = std::filesystem::absolute(verify).string();
  audit = std::filesystem::absolute(audit).string();
  std::printf("cores: %ld, rounds: %d, load average before: %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              rounds, loadAverage().c_str());

  auto columns = [&](const std::string& set, const std::string& list, const std::string& baseline) {
    const std::string folder = dir + "/" + set;
    const std::string state = folder + "/state";
    const std::string trust = folder + "/witness-trust.json";
    std::vector<std::string> auditCmd = {
        audit, "audit", "--quiet", "--state", state, "--witness-trust", trust, "--from", list};
    std::vector<Column> cols;
    cols.push_back({"veskverify per export: " + set, {"sh", "-c", baseline}, {}, ""});
    cols.push_back({"veskaudit audit, first", auditCmd, {}, "rm -rf " + state});
    cols.push_back({"veskaudit audit, second", auditCmd, {}, ""});
    return cols;
  };
  if (small) {
    const std::string list = ensureSet(dir, "small", tenants, 100);
    const std::string folder = dir + "/small";
    const std::string baseline = "parallel -j2 '" + verify + " --export {} --pubkey " + folder +
                                 "/log.pub --witness-trust " + folder +
                                 "/witness-trust.json --json > /dev/null' :::: " + list;
    std::vector<Column> cols = columns("small", list, baseline);
    cols[0].name = "parallel -j2 veskverify, one process per export";
    measureRounds(cols, rounds);
    std::printf("\n%zu exports of 100 entries, %zu tenants (load average after: %s)\n\n", tenants,
                tenants, loadAverage().c_str());
    printTable(cols, static_cast<double>(tenants));
  }
  if (big) {
    const std::string list = ensureSet(dir, "large", large, 1000000);
    const std::string folder = dir + "/large";
    const std::string baseline = "while read f; do " + verify + " --export \"$f\" --pubkey " +
                                 folder + "/log.pub --witness-trust " + folder +
                                 "/witness-trust.json --json > /dev/null; done < " + list;
    std::vector<Column> cols = columns("large", list, baseline);
    cols[0].name = "veskverify on each, one after the other";
    for (size_t c = 1; c < cols.size(); ++c) {
      cols[c].argv.insert(cols[c].argv.begin() + 2, {"--jobs", "2"});
    }
    // The peak of one verification, for the memory bound.
    const std::string first = folder + "/0.jsonl";
    std::vector<Column> one = {{"one verification",
                                {verify, "--export", first, "--pubkey", folder + "/log.pub",
                                 "--witness-trust", folder + "/witness-trust.json", "--json"},
                                {},
                                ""}};
    measureRounds(one, 1);
    measureRounds(cols, rounds);
    std::printf("\n%zu exports of 10^6 entries, %zu tenants, --jobs 2 (load average after: %s)\n\n",
                large, large, loadAverage().c_str());
    printTable(cols, static_cast<double>(large));
    const double bound = 2 * mediansOf(one[0]).rss + 2 * 40.0 * 1e6 / (1024 * 1024) + 50;
    std::printf(
        "\npeak memory bound: 2 x %.1f MiB + 2 x 40 B x 10^6 + 50 MiB = %.1f MiB; second "
        "audit %.1f MiB\n",
        mediansOf(one[0]).rss, bound, mediansOf(cols[2]).rss);
  }
  return 0;
}
