// veskaudit audit over a fleet of tenants through the real executable: exports judged at once in
// the order named, shards whose union is one run, a state folder held to its split, the metrics
// file read by a parser of the exposition format, the report checked against the records, and
// the progress drawn only on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cli/audit_exports.h"
#include "cli/command.h"
#include "json/value.h"
#include "support/digest_reference.h"
#include "support/export_writer.h"

namespace vesk::testing {
namespace {

constexpr std::string_view kMarch = "2024-03-01T12:00:00Z";
constexpr std::string_view kApril = "2024-04-01T12:00:00Z";

// veskaudit audit in dir, its state folder `state`.
RunResult fleetAudit(const ScratchDir& dir, const std::string& state,
                     std::vector<std::string> args) {
  args.insert(args.begin(), {"audit", "--state", state});
  return runVeskaudit(args, dir.path().string());
}

// veskaudit audit in dir with the state folder `state`, which is then moved to keepAs: the
// records name the checkpoints they were judged against by their paths, which are then the same
// in every run.
RunResult fleetAuditKept(const ScratchDir& dir, const std::string& keepAs,
                         std::vector<std::string> args) {
  RunResult r = fleetAudit(dir, "state", std::move(args));
  std::filesystem::rename(dir.file("state"), dir.file(keepAs));
  return r;
}

// The JSON lines of a text.
std::vector<json::Value> fleetRecords(const std::string& text) {
  std::vector<json::Value> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    auto v = json::parse(text.substr(at, nl - at));
    EXPECT_TRUE(v) << text.substr(at, nl - at);
    if (v) out.push_back(std::move(*v));
    at = nl + 1;
  }
  return out;
}

// The lines of a text.
std::vector<std::string> fleetLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A record's line without its first member, "checked_at", which differs between runs.
std::string withoutCheckedAt(const std::string& line) {
  const std::string lead = "{\"checked_at\":\"";
  EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
  const size_t end = line.find("\",", lead.size());
  return end == std::string::npos ? line : "{" + line.substr(end + 2);
}

// The shard of a tenant among n, computed here from OpenSSL's digest of its id.
uint64_t expectedShard(const std::string& tenant, uint64_t n) {
  const std::string hex = sha256Hex(tenant);
  return std::stoull(hex.substr(0, 16), nullptr, 16) % n;
}

// A fleet: tenants with one export each, one tenant with two named out of order, an export that
// does not verify, one that is not an export and one that is missing.
std::vector<std::string> writeFleet(const ScratchDir& dir, size_t tenants) {
  std::vector<std::string> names;
  for (size_t t = 0; t < tenants; ++t) {
    const std::string tenant = "tenant-" + std::to_string(t);
    names.push_back("exports/" + tenant + ".jsonl");
    dir.write(names.back(), tenantLog(tenant, 3 + t % 5, kMarch));
  }
  dir.write("exports/tenant-1-april.jsonl", tenantLog("tenant-1", 9, kApril));
  names.insert(names.begin() + 1, "exports/tenant-1-april.jsonl");
  ExportFile tampered = exportSignedAt(tenantEntries("tenant-tampered", 4), kMarch);
  tampered.Entries[1].IntentID = "intent-edited";
  dir.write("exports/tampered.jsonl", writeExport(tampered));
  names.push_back("exports/tampered.jsonl");
  dir.write("exports/not-an-export.jsonl", "this is not an export\n");
  names.push_back("exports/not-an-export.jsonl");
  names.push_back("exports/missing.jsonl");
  return names;
}

TEST(AuditFleet, JobsKeepTheLinesAndRecordsInTheOrderNamed) {
  ScratchDir dir;
  std::vector<std::string> names = writeFleet(dir, 14);
  std::vector<std::string> lines, records;
  for (const std::string jobs : {"1", "3", "8"}) {
    std::vector<std::string> args = {"--jobs", jobs};
    args.insert(args.end(), names.begin(), names.end());
    RunResult text = fleetAuditKept(dir, "text-" + jobs, args);
    EXPECT_EQ(text.status, 1) << text.err;  // the tampered export
    lines.push_back(text.out);
    args.insert(args.begin(), "--json");
    RunResult json = fleetAuditKept(dir, "json-" + jobs, args);
    std::string kept;
    const std::vector<json::Value> recs = fleetRecords(json.out);
    const std::vector<std::string> recLines = fleetLines(json.out);
    ASSERT_EQ(recs.size(), names.size() + 1);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(recs[i].find("path")->text, names[i]) << jobs;
      kept += withoutCheckedAt(recLines[i]) + "\n";
    }
    records.push_back(kept);
  }
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(records[1], records[0]);
  EXPECT_EQ(records[2], records[0]);
  // tenant-1's March export is judged first although April's is named first.
  EXPECT_NE(lines[0].find("holds: tenant tenant-1, exports/tenant-1-april.jsonl: checkpoint "
                          "advanced from tree size 4 to 9\n"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("summary: 18 export(s): 14 first, 1 holds, 0 broken, 1 failed, 2 "
                          "not_judged, 0 state_refused\n"),
            std::string::npos)
      << lines[0];
}

TEST(AuditFleet, TheShardsTogetherJudgeWhatOneRunJudges) {
  ScratchDir dir;
  const std::vector<std::string> names = writeFleet(dir, 20);
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult whole = fleetAuditKept(dir, "whole", args);
  std::map<std::string, std::string> wanted;  // by path
  const std::vector<json::Value> wholeRecs = fleetRecords(whole.out);
  const std::vector<std::string> wholeLines = fleetLines(whole.out);
  for (size_t k = 0; k + 1 < wholeRecs.size(); ++k) {
    wanted[wholeRecs[k].find("path")->text] = withoutCheckedAt(wholeLines[k]);
  }
  ASSERT_EQ(wanted.size(), names.size());

  for (uint64_t n : {1, 2, 7}) {
    std::map<std::string, std::string> united;
    uint64_t judged = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const std::string shard = std::to_string(i) + "/" + std::to_string(n);
      std::vector<std::string> sharded = args;
      sharded.insert(sharded.begin(), {"--shard", shard, "--jobs", "2"});
      RunResult r =
          fleetAuditKept(dir, "shard-" + std::to_string(i) + "-of-" + std::to_string(n), sharded);
      const std::vector<json::Value> recs = fleetRecords(r.out);
      const std::vector<std::string> recLines = fleetLines(r.out);
      ASSERT_FALSE(recs.empty()) << r.err;
      for (size_t k = 0; k + 1 < recs.size(); ++k) {
        const json::Value& rec = recs[k];
        const json::Value* tenant = rec.find("tenant_id");
        const uint64_t its = tenant->isNull() ? 0 : expectedShard(tenant->text, n);
        EXPECT_EQ(its, i) << rec.find("path")->text << " in shard " << shard;
        EXPECT_FALSE(united.count(rec.find("path")->text)) << rec.find("path")->text;
        united[rec.find("path")->text] = withoutCheckedAt(recLines[k]);
      }
      const json::Value& summary = recs.back();
      const uint64_t here = recs.size() - 1;
      judged += here;
      EXPECT_EQ(summary.find("exports")->text, std::to_string(names.size()));
      EXPECT_EQ(summary.find("counts")->find("other_shard")->text,
                std::to_string(names.size() - here));
    }
    EXPECT_EQ(judged, names.size()) << n;
    EXPECT_EQ(united, wanted) << n;
  }
}

TEST(AuditFleet, AStateFolderKeepsTheSplitItFirstServed) {
  ScratchDir dir;
  dir.write("a.jsonl", tenantLog("tenant-a", 3, kMarch));
  ASSERT_EQ(fleetAudit(dir, "state", {"--shard", "1/4", "a.jsonl"}).status, 0);
  const std::string shardFile = readFile(dir.file("state/shard"));
  EXPECT_EQ(shardFile,
            "vesk.audit-shard/1\n1/4\nsha256 " + sha256Hex("vesk.audit-shard/1\n1/4\n") + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("state/shard").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--shard", "1/3"}, "veskaudit: state holds shard 1/4; this run is shard 1/3\n"},
      {{"--shard", "0/4"}, "veskaudit: state holds shard 1/4; this run is shard 0/4\n"},
      {{}, "veskaudit: state holds shard 1/4; this run is not sharded\n"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--records", "records.jsonl", "a.jsonl"});
    RunResult r = fleetAudit(dir, "state", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.jsonl")));
  }
  EXPECT_EQ(readFile(dir.file("state/shard")), shardFile);
  RunResult again = fleetAudit(dir, "state", {"--shard", "1/4", "a.jsonl"});
  EXPECT_EQ(again.status, 0) << again.err;

  // A split that is not one is a usage error; a shard file someone changed is refused.
  for (const std::string bad : {"4/4", "1/0", "01/4", "-1/4", "1/", "1", "+1/4", "1/4/2"}) {
    RunResult r =
        fleetAudit(dir, "fresh-" + std::to_string(bad.size()), {"--shard", bad, "a.jsonl"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, "veskaudit: --shard: a shard is I/N with 0 <= I < N, not " + quote(bad) +
                         "\nRun `veskaudit audit --help` for usage.\n")
        << bad;
  }
  std::string changed = shardFile;
  changed.replace(changed.find("1/4"), 3, "2/4");
  dir.write("state/shard", changed);
  RunResult damaged = fleetAudit(dir, "state", {"--shard", "2/4", "a.jsonl"});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(damaged.err,
            "veskaudit: state/shard refused: its digest does not match its contents: the file is "
            "damaged\n");
}

// Runs a Python program with Debian's interpreter (which has Debian's modules), the text on its
// standard input; its standard output.
std::string runPython(const ScratchDir& dir, const std::string& program, const std::string& input,
                      int& status) {
  dir.write("program.py", program);
  dir.write("input.txt", input);
  RunResult r = runProgram("/usr/bin/python3", {"program.py"}, dir.path().string(), "", 0,
                           dir.file("input.txt").string());
  status = r.status;
  return r.out + r.err;
}

TEST(AuditFleet, TheMetricsFileParsesAndListsEveryTenantOfTheStateFolder) {
  ScratchDir dir;
  const std::string hostile = "quote\"back\\slash\nnew line";
  dir.write("gone.jsonl", tenantLog("tenant-gone", 3, kMarch));
  dir.write("acme-march.jsonl", tenantLog("tenant-acme", 3, kMarch));
  ASSERT_EQ(fleetAudit(dir, "state", {"gone.jsonl", "acme-march.jsonl"}).status, 0);
  dir.write("acme-april.jsonl", tenantLog("tenant-acme", 5, kApril));
  std::vector<EntryView> rewritten = tenantEntries("tenant-acme", 6);
  rewritten[1].IntentID = "intent-rewritten";
  dir.write("acme-rewritten.jsonl", writeExport(exportSignedAt(rewritten, "2024-04-02T12:00:00Z")));
  dir.write("hostile.jsonl", tenantLog(hostile, 2, kApril));
  RunResult r = fleetAudit(dir, "state",
                           {"--json", "--metrics", "audit.prom", "acme-april.jsonl",
                            "acme-rewritten.jsonl", "hostile.jsonl", "missing.jsonl"});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::vector<json::Value> recs = fleetRecords(r.out);
  ASSERT_EQ(recs.size(), 5u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("audit.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  int status = -1;
  const std::string parsed =
      runPython(dir,
                "import sys\n"
                "from prometheus_client.parser import "
                "text_string_to_metric_families\n"
                "for f in text_string_to_metric_families(sys.stdin.read()):\n"
                "    for s in f.samples:\n"
                "        labels = sorted(s.labels.items())\n"
                "        print(f.type, s.name, repr(labels), repr(s.value))\n",
                readFile(dir.file("audit.prom")), status);
  ASSERT_EQ(status, 0) << parsed;
  auto seconds = [](const std::string& rfc3339) {
    auto t = parseRFC3339(rfc3339);
    return strf("%lld", static_cast<long long>(t->seconds));
  };
  auto has = [&](const std::string& line) {
    EXPECT_NE(parsed.find(line + "\n"), std::string::npos) << line << "\nin\n" << parsed;
  };
  // Python's repr of the label values: the escapes of the format read back as the id's bytes.
  const std::string hostileRepr = "'quote\"back\\\\slash\\nnew line'";
  has("gauge veskaudit_tenant_tree_size [('tenant', 'tenant-acme')] 5.0");
  has("gauge veskaudit_tenant_tree_size [('tenant', 'tenant-gone')] 3.0");
  has("gauge veskaudit_tenant_tree_size [('tenant', " + hostileRepr + ")] 2.0");
  has("gauge veskaudit_tenant_last_outcome [('outcome', 'broken'), ('tenant', 'tenant-acme')] 1.0");
  has("gauge veskaudit_tenant_last_outcome [('outcome', 'first'), ('tenant', 'tenant-gone')] 1.0");
  has("gauge veskaudit_tenant_last_outcome [('outcome', 'first'), ('tenant', " + hostileRepr +
      ")] 1.0");
  has("gauge veskaudit_tenant_head_signed_timestamp_seconds [('tenant', 'tenant-acme')] " +
      seconds(std::string(kApril)) + ".0");
  has("gauge veskaudit_run_exports [('outcome', 'holds')] 1.0");
  has("gauge veskaudit_run_exports [('outcome', 'broken')] 1.0");
  has("gauge veskaudit_run_exports [('outcome', 'first')] 1.0");
  has("gauge veskaudit_run_exports [('outcome', 'not_judged')] 1.0");
  has("gauge veskaudit_run_exports [('outcome', 'other_shard')] 0.0");
  has("gauge veskaudit_run_status [] 1.0");
  has("gauge veskaudit_state_tenants_unlisted [] 0.0");
  // tenant-acme last held with its April export, which the run's first record holds.
  const auto held = parseRFC3339(recs[0].find("checked_at")->text);
  const std::string heldAt =
      strf("%lld.%03d", static_cast<long long>(held->seconds), held->nanos / 1000000);
  EXPECT_NE(readFile(dir.file("audit.prom"))
                .find("veskaudit_tenant_last_success_timestamp_seconds{tenant=\"tenant-acme\"} " +
                      heldAt + "\n"),
            std::string::npos);
  // Each line is a comment of HELP or TYPE, or a sample: the format's line grammar.
  std::istringstream lines(readFile(dir.file("audit.prom")));
  for (std::string line; std::getline(lines, line);) {
    const bool comment =
        line.rfind("# HELP veskaudit_", 0) == 0 || line.rfind("# TYPE veskaudit_", 0) == 0;
    const bool sample = line.rfind("veskaudit_", 0) == 0;
    EXPECT_TRUE(comment || sample) << line;
  }
}

// Splits a row of a Markdown table into its cells at the bars no backslash escapes, and takes
// the backslashes of the escapes away.
std::vector<std::string> tableCells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size()) {
      cell += row[++i];
    } else if (row[i] == '|') {
      const size_t from = cell.find_first_not_of(' ');
      cells.push_back(from == std::string::npos
                          ? ""
                          : cell.substr(from, cell.find_last_not_of(' ') - from + 1));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

TEST(AuditFleet, TheReportsTableRowsAreTheRecords) {
  ScratchDir dir;
  const std::string hostile = "a|b*c_d`e[f]g<h>i#j\\k\nl";
  const std::string hostilePath = "ex[p]|*o_r`t#<1>.jsonl";
  dir.write("acme-march.jsonl", tenantLog("tenant-acme", 3, kMarch));
  ASSERT_EQ(fleetAudit(dir, "state", {"acme-march.jsonl"}).status, 0);
  dir.write("acme-april.jsonl", tenantLog("tenant-acme", 5, kApril));
  dir.write(hostilePath, tenantLog(hostile, 2, kApril));
  std::vector<EntryView> rewritten = tenantEntries("tenant-acme", 6);
  rewritten[1].IntentID = "intent-rewritten";
  dir.write("acme-rewritten.jsonl", writeExport(exportSignedAt(rewritten, "2024-04-02T12:00:00Z")));
  dir.write("keys.json", "{\"tenant-acme\": \"" + hexEncode(logKey().pub) + "\", " +
                             "\"a|b*c_d`e[f]g<h>i#j\\\\k\\nl\": \"" + hexEncode(logKey().pub) +
                             "\"}");
  RunResult r =
      fleetAudit(dir, "state",
                 {"--json", "--keys", "keys.json", "--report", "report.md", "acme-april.jsonl",
                  hostilePath, "acme-rewritten.jsonl", "missing.jsonl"});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::vector<json::Value> recs = fleetRecords(r.out);
  ASSERT_EQ(recs.size(), 5u);
  const std::string report = readFile(dir.file("report.md"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("report.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The rows of the exports' table: each line from the table's header to its end.
  const size_t header = report.find("| # | Tenant | Export | Outcome |");
  ASSERT_NE(header, std::string::npos) << report;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(report.substr(header));
  std::string line;
  std::getline(in, line);  // the header
  std::getline(in, line);  // the alignment row
  while (std::getline(in, line) && !line.empty()) rows.push_back(tableCells(line));
  ASSERT_EQ(rows.size(), 4u) << report;
  for (size_t i = 0; i < rows.size(); ++i) {
    const json::Value& rec = recs[i];
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 7u) << line;
    EXPECT_EQ(row[0], std::to_string(i + 1));
    const json::Value* tenant = rec.find("tenant_id");
    // Escaped as the terminal escapes a line feed: a backslash (itself escaped) and u000a.
    std::string shown = tenant->isNull() ? "*none*" : tenant->text;
    if (const size_t nl = shown.find('\n'); nl != std::string::npos)
      shown.replace(nl, 1, "\\u000a");
    EXPECT_EQ(row[1], shown);
    EXPECT_EQ(row[2], rec.find("path")->text);
    EXPECT_EQ(row[3], rec.find("outcome")->text);
    const std::string outcome = rec.find("outcome")->text;
    const json::Value* sha = rec.find("sha256");
    EXPECT_EQ(row[6], sha->isNull() ? "*none*" : "`" + sha->text + "`");
    if (outcome == "holds" || outcome == "first") {
      EXPECT_EQ(row[4], rec.find("checkpoint_after")->find("tree_size")->text);
      EXPECT_EQ(row[5], rec.find("checkpoint_after")->find("signed_at")->text);
    } else if (outcome == "broken") {
      EXPECT_EQ(row[4], "6");
      EXPECT_EQ(row[5], "2024-04-02T12:00:00Z");
    } else {
      EXPECT_EQ(row[4], "*none*");
      EXPECT_EQ(row[5], "*none*");
    }
  }
  EXPECT_EQ(recs[2].find("outcome")->text, "broken");
  EXPECT_EQ(recs[3].find("outcome")->text, "not_judged");
  // The trust inputs by their digests, and every finding under its export.
  EXPECT_NE(report.find("| Tenant keys | keys.json | `" +
                        sha256Hex(readFile(dir.file("keys.json"))) + "` |\n"),
            std::string::npos)
      << report;
  for (size_t i : {2u, 3u}) {
    for (const json::Value& e : recs[i].find("errors")->items) {
      std::string escaped;
      for (char c : e.text) {
        if (std::string_view("\\`*_[]<>#|~&$").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
      }
      EXPECT_NE(report.find("- Finding: " + escaped + "\n"), std::string::npos) << e.text;
    }
  }
  // The evidence file the broken export left, under its export's number and tenant.
  const json::Value* evidence = recs[2].find("evidence");
  ASSERT_TRUE(evidence && !evidence->isNull()) << r.out;
  std::string evidencePath;
  for (char c : evidence->text) {
    if (std::string_view("\\`*_[]<>#|~&$").find(c) != std::string_view::npos) evidencePath += '\\';
    evidencePath += c;
  }
  EXPECT_NE(
      report.find("## Evidence files\n\n- export 3, tenant tenant-acme: " + evidencePath + "\n"),
      std::string::npos)
      << report;
  // No line of the report but the table's own begins a table row or a heading by accident.
  for (std::istringstream all(report); std::getline(all, line);) {
    if (line.rfind("#", 0) == 0) {
      EXPECT_TRUE(line.rfind("# Audit report", 0) == 0 || line.rfind("## ", 0) == 0 ||
                  line.rfind("### ", 0) == 0)
          << line;
    }
  }
}

// Runs veskaudit with a pseudo-terminal as its standard error (and input and output), and gives
// everything it wrote there; its status in `status`.
std::string underTerminal(const ScratchDir& dir, const std::vector<std::string>& args,
                          int& status) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string bin = VESK_AUDIT_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child closed its side
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

TEST(AuditFleet, ProgressIsDrawnOnATerminalOnly) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int t = 0; t < 6; ++t) {
    names.push_back("t" + std::to_string(t) + ".jsonl");
    dir.write(names.back(), tenantLog("tenant-" + std::to_string(t), 4, kMarch));
  }
  std::vector<std::string> args = {"audit", "--state", "tty-state", "--jobs", "2"};
  args.insert(args.end(), names.begin(), names.end());
  int status = -1;
  const std::string shown = underTerminal(dir, args, status);
  EXPECT_EQ(status, 0) << shown;
  // The last drawing: all six done, with their bytes and a rate, then the line taken away.
  uint64_t bytes = 0;
  for (const std::string& n : names) bytes += std::filesystem::file_size(dir.file(n));
  const std::string total = strf("%.1f KiB", static_cast<double>(bytes) / 1024.0);
  const std::string last = "\r6/6 exports, " + total + " of " + total + ", ";
  const size_t drawn = shown.rfind(last);
  ASSERT_NE(drawn, std::string::npos) << quote(shown);
  EXPECT_NE(shown.find("/s, 0:00 left\x1b[K", drawn), std::string::npos) << quote(shown);
  EXPECT_NE(shown.find("\r\x1b[K", drawn + last.size()), std::string::npos) << quote(shown);
  // The text lines still come, on the terminal's output (which turns LF into CR LF).
  EXPECT_NE(shown.find("first: tenant tenant-5, t5.jsonl: checkpoint written at tree size 4\r\n"),
            std::string::npos)
      << quote(shown);

  // --quiet: neither progress nor text lines; the records still come.
  std::vector<std::string> quiet = args;
  quiet[2] = "quiet-state";
  quiet.insert(quiet.begin() + 1, {"--quiet", "--records", "records.jsonl"});
  EXPECT_EQ(underTerminal(dir, quiet, status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fleetRecords(readFile(dir.file("records.jsonl"))).size(), names.size() + 1);

  // Standard error not a terminal: nothing there.
  std::vector<std::string> plain(args.begin() + 3, args.end());
  RunResult r = fleetAudit(dir, "pipe-state", plain);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("first: tenant tenant-0, t0.jsonl", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vesk::testing
