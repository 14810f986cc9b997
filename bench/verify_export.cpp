// End-to-end benchmark of export verification: generates signed exports of growing size and a few
// hostile shapes, times `veskverify --export F --pubkey K --witness-trust W --json` against
// `openssl dgst -sha256 F` on the same file, and measures the verifier's peak resident memory.
// Records mode gets a row of its own: a record sidecar of nearly 16 MiB (the size limit) bound to
// an export of as many entries, timed with `--records S` added to the same command and, for the
// cost of the records alone, against export mode on the same export.
//
//   vesk_verify_bench --bin build-bench/veskverify [--audit-bin build-bench/veskaudit]
//                     [--dir DIR] [--runs N] [--full] [--sizes 10000,100000] [--no-hostile]
//                     [--no-records] [--no-checkpoints] [--markdown]
//
// Files are generated once into DIR (default build-bench/bench-data) and reused by later runs.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/export_stream.h"
#include "support/export_writer.h"
#include "support/records_stream.h"
#include "util/text.h"

namespace {

using namespace vesk;
using namespace vesk::testing;
namespace fs = std::filesystem;

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs argv with standard output sent to outPath (or discarded) and waits for it.
Sample spawnAndWait(const std::vector<std::string>& argv, const std::string& outPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  Sample s;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.maxRssKiB = ru.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

// A forked child's peak resident memory counts the pages it shares with its parent until it
// executes the program, so children are started by a launcher forked at the very beginning,
// while the driver is still small: the generated data the driver holds later is not counted.
// Requests go to it as NUL-separated words (the output path, then the arguments) ended by an
// empty word; the Sample comes back whole.
struct Launcher {
  int requests = -1;
  int replies = -1;
};
Launcher launcher;

bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

[[noreturn]] void serveLaunches(int requests, int replies) {
  std::vector<std::string> words;
  std::string word;
  for (char c; readAll(requests, &c, 1);) {
    if (c != '\0') {
      word += c;
      continue;
    }
    if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
      continue;
    }
    std::vector<std::string> argv(words.begin() + 1, words.end());
    Sample s = spawnAndWait(argv, words.front());
    if (!writeAll(replies, &s, sizeof s)) break;
    words.clear();
  }
  _exit(0);
}

void startLauncher() {
  int req[2], rep[2];
  if (pipe(req) != 0 || pipe(rep) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(req[1]);
    close(rep[0]);
    serveLaunches(req[0], rep[1]);
  }
  close(req[0]);
  close(rep[1]);
  if (pid > 0) launcher = Launcher{req[1], rep[0]};
}

Sample runChild(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
  if (launcher.requests >= 0) {
    std::string request = outPath + '\0';
    for (const auto& a : argv) request += a + '\0';
    request += '\0';
    Sample s;
    if (writeAll(launcher.requests, request.data(), request.size()) &&
        readAll(launcher.replies, &s, sizeof s)) {
      return s;
    }
    std::fprintf(stderr, "the launcher process failed\n");
    std::exit(1);
  }
  return spawnAndWait(argv, outPath);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string loadAverage() {
  std::string s = readFile("/proc/loadavg");
  auto parts = s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
  return parts;
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

struct Options {
  std::string bin;
  std::string auditBin;  // veskaudit; beside bin when not given
  std::string dir;
  int runs = 5;
  bool full = false;
  bool hostile = true;
  bool records = true;
  bool checkpoints = true;
  bool markdown = false;
  std::vector<size_t> sizes = {10'000, 100'000, 1'000'000};
};

// The verification command for one file.
std::vector<std::string> verifyCommand(const Options& o, const std::string& file) {
  return {o.bin,
          "--export",
          file,
          "--pubkey",
          o.dir + "/log.pub",
          "--witness-trust",
          o.dir + "/witness-trust.json",
          "--json"};
}

struct Row {
  std::string name;
  size_t lines = 0;
  double fileBytes = 0;
  double verify = 0, verifyCpu = 0, openssl = 0, opensslCpu = 0;
  double rssKiB = 0;
  int status = 0;
  std::string verdict;
};

std::string verdictOf(const std::string& json) {
  auto k = json.find("\"verdict\": \"");
  if (k == std::string::npos) return "?";
  k += 12;
  return json.substr(k, json.find('"', k) - k);
}

// Times the verifier and openssl alternately on one file.
Row measure(const Options& o, const std::string& name, const std::string& file, size_t lines,
            bool withOpenssl, std::vector<std::string> command = {}) {
  if (command.empty()) command = verifyCommand(o, file);
  Row r;
  r.name = name;
  r.lines = lines;
  r.fileBytes = static_cast<double>(fs::file_size(file));
  const std::string outPath = o.dir + "/last-output.json";
  std::vector<double> v, vc, d, dc;
  long rss = 0;
  // One untimed run of each brings the file into the page cache.
  runChild(command, outPath);
  if (withOpenssl) runChild({"openssl", "dgst", "-sha256", file});
  for (int i = 0; i < o.runs; ++i) {
    if (withOpenssl) {
      Sample s = runChild({"openssl", "dgst", "-sha256", file});
      d.push_back(s.seconds);
      dc.push_back(s.cpuSeconds);
    }
    Sample s = runChild(command, outPath);
    v.push_back(s.seconds);
    vc.push_back(s.cpuSeconds);
    rss = std::max(rss, s.maxRssKiB);
    r.status = s.status;
  }
  r.verify = median(v);
  r.verifyCpu = median(vc);
  r.openssl = withOpenssl ? median(d) : 0;
  r.opensslCpu = withOpenssl ? median(dc) : 0;
  r.rssKiB = static_cast<double>(rss);
  r.verdict = verdictOf(readFile(outPath));
  return r;
}

// The bytes of every input a command reads: each argument that names a file, and every file
// under an argument that names a directory.
double inputBytes(const std::vector<std::string>& command) {
  double total = 0;
  for (size_t i = 1; i < command.size(); ++i) {
    std::error_code ec;
    const fs::path p(command[i]);
    if (fs::is_regular_file(p, ec)) {
      total += static_cast<double>(fs::file_size(p, ec));
    } else if (fs::is_directory(p, ec)) {
      for (const auto& f : fs::recursive_directory_iterator(p, ec)) {
        if (f.is_regular_file(ec)) total += static_cast<double>(f.file_size(ec));
      }
    }
  }
  return total;
}

std::string ensureExport(const Options& o, size_t n) {
  std::string path = o.dir + "/export-" + std::to_string(n) + ".jsonl";
  if (fs::exists(path)) return path;
  BulkExportSpec spec;
  spec.entries = n;
  spec.earlierAnchors = {n / 4, n / 2, n - n / 10};
  std::fprintf(stderr, "generating %s ...\n", path.c_str());
  auto start = std::chrono::steady_clock::now();
  if (auto err = writeBulkExport(path + ".tmp", spec)) {
    std::fprintf(stderr, "generation failed: %s\n", err->message().c_str());
    std::exit(1);
  }
  fs::rename(path + ".tmp", path);
  std::fprintf(stderr, "  %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return path;
}

std::string headerText() {
  HeaderView h;
  h.SignatureAlgorithm = "ed25519";
  h.Schema = "vesk.export/v3";
  h.TenantID = "tenant-acme";
  h.EntryCount = 0;
  return headerLine(h) + "\n";
}

// A hostile input and, where it is not an export verified with the usual trust inputs, the
// command that takes it.
struct Hostile {
  Hostile(std::string f, size_t n, std::vector<std::string> c)
      : file(std::move(f)), lines(n), command(std::move(c)) {}

  std::string file;
  size_t lines = 0;
  std::vector<std::string> command;
  std::string name;    // the row's name; the file's stem when empty
  std::string growth;  // rows of one shape at two sizes share it: their growth per line is shown
  double input = 0;    // the bytes the command reads where its arguments do not tell (a pipe)
  int runs = 3;        // at most this many timed runs
};

// A PEM bundle of n distinct self-signed certificates under one P-256 key.
std::string rootBundle(size_t n) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string pem;
  for (size_t i = 0; i < n && key; ++i) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), i + 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    const std::string cn = "bench root " + std::to_string(i);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    pem.append(data, static_cast<size_t>(len));
    BIO_free(bio);
    X509_free(cert);
  }
  EVP_PKEY_free(key);
  return pem;
}

// Writes `prefix` and then `count` copies of `line`, each with a newline, without holding the
// file in memory.
void writeLines(const std::string& path, const std::string& prefix, const std::string& line,
                size_t count) {
  std::ofstream f(path + ".tmp", std::ios::binary);
  f << prefix;
  std::string block;
  for (size_t i = 0; i < 65536; ++i) block += line + "\n";
  for (size_t left = count; left > 0;) {
    const size_t n = std::min<size_t>(left, 65536);
    f.write(block.data(), static_cast<std::streamsize>(n * (line.size() + 1)));
    left -= n;
  }
  f.close();
  fs::rename(path + ".tmp", path);
}

// Writes the header and then `line` until the file holds at least `bytes`, without holding the
// file in memory.
void writeRepeated(const std::string& path, const std::string& header, const std::string& line,
                   uint64_t bytes) {
  std::ofstream f(path + ".tmp", std::ios::binary);
  f << header;
  std::string block;
  while (block.size() < (1u << 20)) block += line + "\n";
  for (uint64_t written = header.size(); written < bytes; written += block.size()) f << block;
  f.close();
  fs::rename(path + ".tmp", path);
}

// The verification of `file` read from a pipe: sh runs `cat file | veskverify --export
// /dev/stdin ...`; the peak memory wait4 reports for sh is that of the largest of its children.
std::vector<std::string> throughPipe(const std::vector<std::string>& command,
                                     const std::string& file) {
  std::vector<std::string> piped = {"sh", "-c", "f=$1; shift; cat \"$f\" | \"$@\"", "sh", file};
  for (const std::string& a : command) piped.push_back(a == file ? "/dev/stdin" : a);
  return piped;
}

// Shapes whose memory grows with the number of lines, each at two sizes, from a file and from a
// pipe: a one-entry export followed by anchor lines of {"type":"anchor"}; entry lines of
// {"type":"entry"}; and continuity (veskaudit) with such an export as the earlier export and the
// one-entry export as the later.
void addLargeShapes(const Options& o, std::vector<Hostile>& out) {
  const std::string oneEntry = o.dir + "/hostile-one-entry.jsonl";
  const std::string oneEntryText = writeExport(makeExport(sampleEntries(1)));
  if (!fs::exists(oneEntry)) writeFile(oneEntry, oneEntryText);
  auto add = [&](Hostile h, const std::string& name, const std::string& growth) {
    const std::string file = h.file;
    h.name = name;
    h.growth = growth;
    h.runs = h.lines > 8'000'000 ? 1 : 3;
    const std::vector<std::string> command = h.command.empty() ? verifyCommand(o, file) : h.command;
    out.push_back(h);
    h.command = throughPipe(command, file);
    h.input = inputBytes(command);
    h.name = name + ", pipe";
    h.growth = growth + ", pipe";
    out.push_back(h);
  };
  for (size_t n : {500'000, 2'000'000}) {
    const std::string path = o.dir + "/hostile-anchors-" + std::to_string(n) + ".jsonl";
    if (!fs::exists(path)) writeLines(path, oneEntryText, R"({"type":"anchor"})", n);
    add({path, n + 3, {}}, "anchor lines " + std::to_string(n), "anchor lines");
  }
  const std::string header = headerText();
  for (size_t n : {4'000'000, 16'000'000}) {
    const std::string path = o.dir + "/hostile-entries-" + std::to_string(n) + ".jsonl";
    if (!fs::exists(path)) writeLines(path, header, R"({"type":"entry"})", n);
    add({path, n + 1, {}}, "entry lines " + std::to_string(n), "entry lines");
    const std::string audit =
        o.auditBin.empty() ? fs::path(o.bin).parent_path() / "veskaudit" : fs::path(o.auditBin);
    add({path,
         n + 1,
         {audit, "continuity", "--earlier", path, "--later", oneEntry, "--pubkey",
          o.dir + "/log.pub", "--witness-trust", o.dir + "/witness-trust.json", "--json"}},
        "continuity over " + std::to_string(n), "continuity");
  }
}

// Files of about 64 MiB whose shape stresses the loader rather than the hashing, an export over
// the size limit, and trust inputs built to be slow to load.
std::vector<Hostile> ensureHostile(const Options& o) {
  std::vector<Hostile> out;
  constexpr size_t kTarget = 64u << 20;
  const std::string header = headerText();
  {
    // Lines of the longest length the line reader takes: valid entry lines with one unknown
    // member holding a 4 MiB string.
    std::string path = o.dir + "/hostile-long-lines.jsonl";
    const std::string prefix = R"({"type":"entry","tenant_id":"tenant-acme","note":")";
    const std::string line = prefix + std::string((4u << 20) - 2 - prefix.size() - 2, 'x') + "\"}";
    size_t count = kTarget / (line.size() + 1);
    if (!fs::exists(path)) {
      std::string text = header;
      for (size_t i = 0; i < count; ++i) text += line + "\n";
      writeFile(path, text);
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // About four million entry lines of the smallest form the loader accepts.
    std::string path = o.dir + "/hostile-minimal-lines.jsonl";
    const std::string line = R"({"type":"entry"})";
    size_t count = kTarget / (line.size() + 1);
    if (!fs::exists(path)) {
      std::string text = header;
      text.reserve(kTarget + header.size());
      for (size_t i = 0; i < count; ++i) text += line + "\n";
      writeFile(path, text);
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // Entry lines carrying an unknown member nested 900 arrays deep.
    std::string path = o.dir + "/hostile-deep-nesting.jsonl";
    const std::string line = R"({"type":"entry","tenant_id":"tenant-acme","x":)" +
                             std::string(900, '[') + std::string(900, ']') + "}";
    size_t count = kTarget / (line.size() + 1);
    if (!fs::exists(path)) {
      std::string text = header;
      for (size_t i = 0; i < count; ++i) text += line + "\n";
      writeFile(path, text);
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // One line of 4 MiB nested as deep as it goes: refused at the reader's depth bound.
    std::string path = o.dir + "/hostile-deep-line.jsonl";
    const size_t depth = (4u << 20) / 2 - 64;
    size_t count = 1;
    if (!fs::exists(path)) {
      writeFile(path, header + R"({"type":"entry","x":)" + std::string(depth, '[') +
                          std::string(depth, ']') + "}\n");
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // Minimal entry lines past the 1 GiB limit: refused by its size once the header is read.
    std::string path = o.dir + "/hostile-oversized.jsonl";
    const uint64_t bytes = (uint64_t{11} << 30) / 10;
    if (!fs::exists(path)) writeRepeated(path, header, R"({"type":"entry"})", bytes);
    out.push_back({path, static_cast<size_t>(bytes / 17), {}});
  }
  // A line of the longest length the line reader takes, made of `opening`, then `element`
  // repeated with commas between, then `closing`.
  auto longLine = [](const std::string& opening, const std::string& element,
                     const std::string& closing) {
    const size_t room = (4u << 20) - 2 - opening.size() - closing.size();
    std::string line = opening;
    line.reserve(4u << 20);
    for (size_t used = 0; used + element.size() + 1 <= room; used += element.size() + 1) {
      if (used > 0) line += ',';
      line += element;
    }
    return line + closing;
  };
  {
    // Anchor lines of 4 MiB whose witnesses are empty objects: three bytes each.
    std::string path = o.dir + "/hostile-anchor-witnesses.jsonl";
    const std::string line = longLine(R"({"type":"anchor","witnesses":[)", "{}", "]}");
    size_t count = kTarget / (line.size() + 1);
    if (!fs::exists(path)) {
      std::string text = header;
      for (size_t i = 0; i < count; ++i) text += line + "\n";
      writeFile(path, text);
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // One header line of 4 MiB: a header with an unknown member holding empty objects.
    std::string path = o.dir + "/hostile-header-line.jsonl";
    if (!fs::exists(path)) {
      const std::string opening = header.substr(0, header.rfind('}')) + R"(,"x":[)";
      writeFile(path, longLine(opening, "{}", "]}") + "\n");
    }
    out.push_back({path, 1, {}});
  }
  {
    // About two million entry lines with an empty tombstone each.
    std::string path = o.dir + "/hostile-tombstones.jsonl";
    const std::string line = R"({"type":"entry","tombstone":{}})";
    if (!fs::exists(path)) writeRepeated(path, header, line, kTarget);
    out.push_back({path, kTarget / (line.size() + 1), {}});
  }
  {
    // Entry lines of 4 MiB whose actor is a string of '<', six bytes each in canonical form.
    std::string path = o.dir + "/hostile-escaped-strings.jsonl";
    const std::string prefix = R"({"type":"entry","tenant_id":"tenant-acme","actor_id":")";
    const std::string line = prefix + std::string((4u << 20) - 2 - prefix.size() - 2, '<') + "\"}";
    size_t count = kTarget / (line.size() + 1);
    if (!fs::exists(path)) {
      std::string text = header;
      for (size_t i = 0; i < count; ++i) text += line + "\n";
      writeFile(path, text);
    }
    out.push_back({path, count + 1, {}});
  }
  {
    // An export that verifies with 301 one-number gaps, all explained by one tombstone whose
    // reason is 1 MB: the result's JSON repeats the reason in every gap (about 301 MB), which
    // must be written out as it goes rather than held.
    std::string path = o.dir + "/hostile-gap-tombstone.jsonl";
    std::vector<EntryView> entries;
    for (uint64_t s = 2; s <= 600; s += 2) entries.push_back(sampleEntry(s));
    EntryView last = sampleEntry(602);
    TombstoneView t;
    t.FromSequence = 1;
    t.ToSequence = 601;
    t.Reason = std::string(1'000'000, 'r');
    t.AuthorizedBy = "ops@acme";
    t.RemovedAt = entries.back().OccurredAt;
    last.Tombstone = t;
    entries.push_back(last);
    if (!fs::exists(path)) writeFile(path, writeExport(makeExport(entries)));
    out.push_back({path, entries.size() + 2, {}});
  }
  // Trust inputs: many distinct roots, and BEGIN lines that no END line closes, given with a
  // small export that verifies.
  const std::string small = ensureExport(o, 10'000);
  {
    // A witness trust file just under its 16 MiB limit: the bench witnesses, then distinct
    // identifiers with a key each.
    std::string path = o.dir + "/hostile-witness-trust.json";
    if (!fs::exists(path)) {
      std::string text = bulkWitnessTrust(BulkExportSpec{});
      text.erase(text.rfind('}'));
      const std::string key = hexEncode(logKey().pub);
      for (size_t i = 0;; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "witness-%08zu", i);
        const std::string member = "\"" + std::string(id) + "\":\"" + key + "\"";
        if (text.size() + member.size() + 3 > (16u << 20) - 64) break;
        text += ",\n" + member;
      }
      writeFile(path, text + "\n}\n");
    }
    auto cmd = verifyCommand(o, small);
    cmd[6] = path;
    out.push_back({path, 1, cmd});
  }
  {
    // A record sidecar of one 4 MiB line, given with the small export.
    std::string path = o.dir + "/hostile-sidecar-line.jsonl";
    if (!fs::exists(path)) {
      writeFile(path, longLine(R"({"type":"record","x":[)", "{}", "]}") + "\n");
    }
    auto cmd = verifyCommand(o, small);
    cmd.insert(cmd.end() - 1, {"--records", path});
    out.push_back({path, 1, cmd});
  }
  {
    // The example evaluation with an unsigned manifest of 16 MiB: its file list padded with
    // names and digests.
    std::string dir = o.dir + "/hostile-evaluation";
    const std::string source = std::string(VESK_SOURCE_DIR) + "/examples/evaluation";
    if (!fs::exists(dir + "/evaluation.json")) {
      fs::remove_all(dir);
      fs::copy(source, dir, fs::copy_options::recursive);
      std::string manifest = readFile(source + "/evaluation.json");
      const std::string files = R"("files":{)";
      const size_t at = manifest.find(files) + files.size();
      std::string padding;
      for (size_t i = 0; manifest.size() + padding.size() < (16u << 20) - 256; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "padding/%08zu.json", i);
        padding += "\"" + std::string(name) + "\":\"" + std::string(64, 'a') + "\",";
      }
      manifest.insert(at, padding);
      writeFile(dir + "/evaluation.json", manifest);
    }
    out.push_back({dir + "/evaluation.json",
                   1,
                   {o.bin, "--evaluation", dir, "--pubkey",
                    std::string(VESK_SOURCE_DIR) + "/examples/log.pub", "--json"}});
  }
  for (size_t n : {5'000, 20'000}) {
    std::string path = o.dir + "/hostile-roots-" + std::to_string(n) + ".pem";
    if (!fs::exists(path)) writeFile(path, rootBundle(n));
    auto cmd = verifyCommand(o, small);
    cmd.insert(cmd.end() - 1, {"--tsa-roots", path});
    out.push_back({path, n, cmd});
  }
  {
    std::string path = o.dir + "/hostile-open-pem.pem";
    const std::string line = "-----BEGIN A-----\n";
    if (!fs::exists(path)) {
      std::string text;
      while (text.size() < 360 * 1024) text += line;
      writeFile(path, text);
    }
    auto cmd = verifyCommand(o, small);
    cmd.insert(cmd.end() - 1, {"--tsa-roots", path});
    out.push_back({path, 360 * 1024 / line.size(), cmd});
  }
  addLargeShapes(o, out);
  return out;
}

// A record sidecar and the export it binds to.
struct RecordsFiles {
  std::string exportPath, sidecarPath;
  size_t records = 0, entries = 0;
};

size_t countLinesStarting(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return n;
}

RecordsFiles ensureRecords(const Options& o) {
  RecordsFiles f;
  f.exportPath = o.dir + "/records-export.jsonl";
  f.sidecarPath = o.dir + "/records-sidecar.jsonl";
  if (!fs::exists(f.exportPath) || !fs::exists(f.sidecarPath)) {
    std::fprintf(stderr, "generating %s and %s ...\n", f.sidecarPath.c_str(), f.exportPath.c_str());
    auto start = std::chrono::steady_clock::now();
    auto written =
        writeBoundRecords(f.exportPath + ".tmp", f.sidecarPath + ".tmp", BulkRecordsSpec{});
    if (!written) {
      std::fprintf(stderr, "generation failed: %s\n", written.error().message().c_str());
      std::exit(1);
    }
    fs::rename(f.exportPath + ".tmp", f.exportPath);
    fs::rename(f.sidecarPath + ".tmp", f.sidecarPath);
    std::fprintf(stderr, "  %zu records, %zu receipts, %.1f s\n", written->records,
                 written->receipts,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  f.records = countLinesStarting(readFile(f.sidecarPath), R"({"type":"record",)");
  f.entries = countLinesStarting(readFile(f.exportPath), R"({"type":"entry",)");
  return f;
}

// The value of the last member `key` in compact JSON text: a string without its quotes, or the
// text of a number or literal.
std::string lastMember(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  auto at = json.rfind(k);
  if (at == std::string::npos) return "?";
  at += k.size();
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

struct RecordsRow {
  double sidecarBytes = 0;
  size_t records = 0;
  double verify = 0, exportOnly = 0, cpu = 0, exportCpu = 0;
  double rssKiB = 0, exportRssKiB = 0;
  int status = 0, exportStatus = 0;
  std::string verdict, exportVerdict, count;
};

// Times records mode and export mode alone, alternately, on the same export.
RecordsRow measureRecords(const Options& o, const RecordsFiles& f) {
  RecordsRow r;
  r.sidecarBytes = static_cast<double>(fs::file_size(f.sidecarPath));
  r.records = f.records;
  std::vector<std::string> withRecords = verifyCommand(o, f.exportPath);
  withRecords.insert(withRecords.end() - 1, {"--records", f.sidecarPath});
  const std::string outPath = o.dir + "/last-records-output.json";
  const std::string exportOut = o.dir + "/last-output.json";
  std::vector<double> v, e, vc, ec;
  long rss = 0, exportRss = 0;
  runChild(verifyCommand(o, f.exportPath), exportOut);
  runChild(withRecords, outPath);
  for (int i = 0; i < o.runs; ++i) {
    Sample s = runChild(verifyCommand(o, f.exportPath), exportOut);
    e.push_back(s.seconds);
    ec.push_back(s.cpuSeconds);
    exportRss = std::max(exportRss, s.maxRssKiB);
    r.exportStatus = std::max(r.exportStatus, s.status);
    s = runChild(withRecords, outPath);
    v.push_back(s.seconds);
    vc.push_back(s.cpuSeconds);
    rss = std::max(rss, s.maxRssKiB);
    r.status = std::max(r.status, s.status);
  }
  r.verify = median(v);
  r.exportOnly = median(e);
  r.cpu = median(vc);
  r.exportCpu = median(ec);
  r.rssKiB = static_cast<double>(rss);
  r.exportRssKiB = static_cast<double>(exportRss);
  const std::string out = readFile(outPath);
  r.verdict = lastMember(out, "verdict");
  r.count = lastMember(out, "resealed_record_count");
  r.exportVerdict = verdictOf(readFile(exportOut));
  return r;
}

// The costs of checkpoints, on the largest export of the table: export mode (E), making E's
// checkpoint, continuity from that checkpoint with E as the later export, the same writing the
// later export's checkpoint too (--checkpoint-out), and continuity from E itself; alternating,
// one of each per round.
struct CheckpointRow {
  std::string name;
  std::vector<std::string> command;
  std::vector<double> wall = {}, cpu = {};
  long rssKiB = 0;
  int status = 0;
};

std::vector<CheckpointRow> measureCheckpoints(const Options& o, const std::string& file) {
  const std::string audit =
      o.auditBin.empty() ? fs::path(o.bin).parent_path() / "veskaudit" : fs::path(o.auditBin);
  const std::string ckpt = o.dir + "/bench.ckpt";
  const std::string advanced = o.dir + "/bench-advanced.ckpt";
  const std::vector<std::string> trust = {"--pubkey", o.dir + "/log.pub", "--witness-trust",
                                          o.dir + "/witness-trust.json", "--json"};
  auto with = [&](std::vector<std::string> cmd) {
    cmd.insert(cmd.end(), trust.begin(), trust.end());
    return cmd;
  };
  std::vector<CheckpointRow> rows = {
      {"export mode", verifyCommand(o, file)},
      {"checkpoint", with({audit, "checkpoint", "--export", file, "--out", ckpt, "--force"})},
      {"continuity from checkpoint",
       with({audit, "continuity", "--earlier", ckpt, "--later", file})},
      {"  with --checkpoint-out", with({audit, "continuity", "--earlier", ckpt, "--later", file,
                                        "--checkpoint-out", advanced})},
      {"continuity from export", with({audit, "continuity", "--earlier", file, "--later", file})},
  };
  for (int round = -1; round < o.runs; ++round) {  // the first round is not timed
    for (auto& r : rows) {
      fs::remove(advanced);
      Sample s = runChild(r.command);
      if (round < 0) continue;
      r.wall.push_back(s.seconds);
      r.cpu.push_back(s.cpuSeconds);
      r.rssKiB = std::max(r.rssKiB, s.maxRssKiB);
      r.status = std::max(r.status, s.status);
    }
  }
  return rows;
}

// For each shape measured at two sizes: the growth of peak memory per line between them, and the
// peak memory it gives a file of 1 GiB of such lines (the export size limit), against the bound
// 2 x 1 GiB + 100 MiB.
void printGrowth(const std::vector<std::pair<const Hostile*, Row>>& rows, const char* md) {
  if (rows.empty()) return;
  std::printf(
      "\ngrowth per line between the two sizes of each shape, and the peak it gives 1 GiB of such "
      "lines\n");
  std::printf("%s%-26s %s%17s %s%11s %s%11s %s%11s %s%9s%s\n", md, "shape", md, "lines", md,
              "B/line", md, "1 GiB lines", md, "1 GiB MiB", md, "bound MiB", md);
  if (*md) std::printf("|--|--:|--:|--:|--:|--:|\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      const auto& [a, ra] = rows[i];
      const auto& [b, rb] = rows[j];
      if (a->growth != b->growth || a->lines == b->lines) continue;
      const double lines = static_cast<double>(b->lines) - static_cast<double>(a->lines);
      const double perLine = (rb.rssKiB - ra.rssKiB) * 1024 / lines;
      const double bytesPerLine = (rb.fileBytes - ra.fileBytes) / lines;
      const double gibLines =
          static_cast<double>(b->lines) +
          (static_cast<double>(uint64_t{1} << 30) - rb.fileBytes) / bytesPerLine;
      const double gibMiB =
          rb.rssKiB / 1024 + perLine * (gibLines - static_cast<double>(b->lines)) / (1 << 20);
      const std::string sizes = std::to_string(a->lines) + "/" + std::to_string(b->lines);
      std::printf("%s%-26s %s%17s %s%11.1f %s%11.0f %s%11.0f %s%9.0f%s\n", md, a->growth.c_str(),
                  md, sizes.c_str(), md, perLine, md, gibLines, md, gibMiB, md, 2.0 * 1024 + 100,
                  md);
    }
  }
  std::fflush(stdout);
}

std::string cpuModel() {
  std::string info = readFile("/proc/cpuinfo");
  auto k = info.find("model name");
  if (k == std::string::npos) return "unknown";
  k = info.find(':', k) + 2;
  return info.substr(k, info.find('\n', k) - k);
}

}  // namespace

int main(int argc, char** argv) {
  startLauncher();
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--bin") {
      o.bin = value();
    } else if (a == "--audit-bin") {
      o.auditBin = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--full") {
      o.full = true;
    } else if (a == "--no-hostile") {
      o.hostile = false;
    } else if (a == "--no-records") {
      o.records = false;
    } else if (a == "--no-checkpoints") {
      o.checkpoints = false;
    } else if (a == "--markdown") {
      o.markdown = true;
    } else if (a == "--sizes") {
      o.sizes.clear();
      std::stringstream ss(value());
      for (std::string part; std::getline(ss, part, ',');) o.sizes.push_back(std::stoull(part));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.bin.empty()) {
    std::fprintf(
        stderr,
        "usage: %s --bin PATH/veskverify [--audit-bin PATH/veskaudit] [--dir DIR] [--runs N] "
        "[--full] [--sizes N,...] "
        "[--no-hostile] [--no-records] [--no-checkpoints] [--markdown]\n",
        argv[0]);
    return 2;
  }
  if (o.dir.empty()) o.dir = fs::path(o.bin).parent_path().string() + "/bench-data";
  fs::create_directories(o.dir);
  if (o.full) o.sizes.push_back(2'000'000);
  writeFile(o.dir + "/log.pub", hexEncode(logKey().pub) + "\n");
  writeFile(o.dir + "/witness-trust.json", bulkWitnessTrust(BulkExportSpec{}));

  std::vector<std::pair<std::string, size_t>> exports;
  for (size_t n : o.sizes) exports.emplace_back(ensureExport(o, n), n);
  std::vector<Hostile> hostile;
  if (o.hostile) hostile = ensureHostile(o);
  RecordsFiles records;
  if (o.records) records = ensureRecords(o);
  int exitStatus = 0;

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const bool shaNi = readFile("/proc/cpuinfo").find(" sha_ni") != std::string::npos;
  std::printf("machine: %s, %ld cores, SHA extensions %s\n", cpuModel().c_str(), cores,
              shaNi ? "present (sha_ni)" : "absent");
  std::printf("load average before: %s\n", loadAverage().c_str());
  std::printf("runs per file: %d (medians of wall-clock time)\n\n", o.runs);

  const char* md = o.markdown ? "|" : "";
  // Wall-clock medians decide the ratio; the CPU-time ratio beside it is what a loaded machine
  // distorts least (for one thread it is the better comparison, with helper threads it counts
  // both cores).
  std::printf("%s%9s %s%8s %s%9s %s%8s %s%9s %s%7s %s%8s %s%9s %s%8s %s%8s %s%-10s%s\n", md,
              "entries", md, "file MiB", md, "verify s", md, "us/entry", md, "openssl s", md,
              "ratio", md, "cpu ratio", md, "RSS MiB", md, "RSS/file", md, "RSS lim", md, "verdict",
              md);
  if (o.markdown) std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--|\n");
  for (const auto& [file, n] : exports) {
    Row r = measure(o, std::to_string(n), file, n, true);
    // The memory bound: one and a half times the file plus 64 MiB.
    const double limitMiB = 1.5 * mib(r.fileBytes) + 64;
    std::printf(
        "%s%9zu %s%8.1f %s%9.3f %s%8.2f %s%9.3f %s%7.2f %s%8.2f %s%9.1f %s%8.2f %s%8.0f "
        "%s%-10s%s\n",
        md, n, md, mib(r.fileBytes), md, r.verify, md, r.verify * 1e6 / static_cast<double>(n), md,
        r.openssl, md, r.verify / r.openssl, md, r.verifyCpu / r.opensslCpu, md, r.rssKiB / 1024,
        md, r.rssKiB * 1024 / r.fileBytes, md, limitMiB, md, r.verdict.c_str(), md);
    std::fflush(stdout);
  }
  if (o.records) {
    // records-only: the median of records mode less that of export mode on the same export;
    // us/record divides it by the records bound; only cpu s is the same difference of the medians
    // of user plus system time.
    std::printf(
        "\nrecords mode (sidecar bound to an export of as many entries; status 0 and "
        "verdict PASS expected)\n");
    std::printf("%s%11s %s%8s %s%8s %s%9s %s%9s %s%14s %s%9s %s%11s %s%8s %s%10s %s%-10s%s\n", md,
                "sidecar MiB", md, "records", md, "entries", md, "verify s", md, "export s", md,
                "records-only s", md, "us/record", md, "only cpu s", md, "RSS MiB", md,
                "export RSS", md, "verdict", md);
    if (o.markdown) std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--|\n");
    RecordsRow r = measureRecords(o, records);
    const double only = r.verify - r.exportOnly;
    const bool ok = r.status == 0 && r.exportStatus == 0 && r.verdict == "PASS" &&
                    r.count == std::to_string(r.records) && records.entries == r.records;
    std::string verdict = r.verdict;
    if (r.status != 0) verdict += " (status " + std::to_string(r.status) + ")";
    std::printf(
        "%s%11.1f %s%8zu %s%8zu %s%9.3f %s%9.3f %s%14.3f %s%9.2f %s%11.3f %s%8.1f %s%10.1f "
        "%s%-10s%s\n",
        md, mib(r.sidecarBytes), md, r.records, md, records.entries, md, r.verify, md, r.exportOnly,
        md, only, md, only * 1e6 / static_cast<double>(r.records), md, r.cpu - r.exportCpu, md,
        r.rssKiB / 1024, md, r.exportRssKiB / 1024, md, verdict.c_str(), md);
    std::fflush(stdout);
    if (!ok) {
      std::fprintf(stderr,
                   "records mode did not verify: status %d, verdict %s, %s records re-sealed of "
                   "%zu (export mode: status %d, verdict %s); see %s/last-records-output.json\n",
                   r.status, r.verdict.c_str(), r.count.c_str(), r.records, r.exportStatus,
                   r.exportVerdict.c_str(), o.dir.c_str());
      exitStatus = 1;
    }
  }
  if (o.checkpoints && !exports.empty()) {
    const auto& [file, n] = exports.back();
    std::printf(
        "\ncheckpoints of the %zu-entry export (ratios of medians to export mode; status 0 "
        "expected; RSS over export mode per entry of the earlier export)\n",
        n);
    std::printf("%s%-28s %s%7s %s%7s %s%6s %s%7s %s%9s %s%8s %s%11s %s%6s%s\n", md, "command", md,
                "wall s", md, "cpu s", md, "ratio", md, "cpu r.", md, "ckpt MiB", md, "RSS MiB", md,
                "B/entry", md, "status", md);
    if (o.markdown) std::printf("|--|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    const auto rows = measureCheckpoints(o, file);
    const double wall0 = median(rows[0].wall), cpu0 = median(rows[0].cpu);
    const double ckptBytes = static_cast<double>(fs::file_size(o.dir + "/bench.ckpt"));
    for (const auto& r : rows) {
      std::printf("%s%-28s %s%7.3f %s%7.3f %s%6.2f %s%7.2f %s%9.1f %s%8.1f %s%11.1f %s%6d%s\n", md,
                  r.name.c_str(), md, median(r.wall), md, median(r.cpu), md, median(r.wall) / wall0,
                  md, median(r.cpu) / cpu0, md, mib(ckptBytes), md, r.rssKiB / 1024.0, md,
                  (static_cast<double>(r.rssKiB) - static_cast<double>(rows[0].rssKiB)) * 1024 /
                      static_cast<double>(n),
                  md, r.status, md);
      if (r.status != 0) exitStatus = 1;
    }
    std::fflush(stdout);
  }
  if (!hostile.empty()) {
    std::printf(
        "\nhostile shapes (exports: status 1 expected, they do not verify; roots-N: the 10^4 "
        "export with N TSA roots, status 0; open-pem: status 2, no certificate; witness-trust, "
        "sidecar-line: the 10^4 export with that input; evaluation: the example evaluation with "
        "a 16 MiB unsigned manifest; gap-tombstone: status 0, 301 gaps under one tombstone whose "
        "reason "
        "is 1 MB)\n"
        "input: every file the command reads; bound: 2 x input + 100 MiB, the most memory any "
        "input may take\n");
    std::printf("%s%-30s %s%8s %s%9s %s%9s %s%8s %s%10s %s%11s %s%6s %s%9s %s%9s %s%8s%s\n", md,
                "file", md, "file MiB", md, "lines", md, "verify s", md, "RSS MiB", md, "RSS/byte",
                md, "RSS B/line", md, "status", md, "input MiB", md, "bound MiB", md, "in bound",
                md);
    if (o.markdown) std::printf("|--|--:|--:|--:|--:|--:|--:|--:|--:|--:|--|\n");
    // Per shape measured at two sizes: the rows, to tell the growth per line.
    std::vector<std::pair<const Hostile*, Row>> grown;
    for (const auto& h : hostile) {
      Options one = o;
      one.runs = std::min(o.runs, h.runs);
      Row r = measure(one, h.file, h.file, h.lines, false, h.command);
      const double input =
          h.input > 0 ? h.input
                      : inputBytes(h.command.empty() ? verifyCommand(o, h.file) : h.command);
      const double boundMiB = 2 * mib(input) + 100;
      const bool within = r.rssKiB / 1024 <= boundMiB;
      const std::string name = h.name.empty() ? fs::path(h.file).stem().string() : h.name;
      if (!h.growth.empty()) grown.emplace_back(&h, r);
      std::printf(
          "%s%-30s %s%8.1f %s%9zu %s%9.3f %s%8.1f %s%10.2f %s%11.0f %s%6d %s%9.1f %s%9.0f "
          "%s%8s%s\n",
          md, name.c_str(), md, mib(r.fileBytes), md, h.lines, md, r.verify, md, r.rssKiB / 1024,
          md, r.rssKiB * 1024 / r.fileBytes, md, r.rssKiB * 1024 / static_cast<double>(h.lines), md,
          r.status, md, mib(input), md, boundMiB, md, within ? "yes" : "NO", md);
      std::fflush(stdout);
      if (!within) {
        std::fprintf(stderr, "%s: peak RSS %.1f MiB over the bound of %.0f MiB\n", name.c_str(),
                     r.rssKiB / 1024, boundMiB);
        exitStatus = 1;
      }
    }
    printGrowth(grown, md);
  }
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  return exitStatus;
}
