#pragma once
// Really signed exports of one log for the veskaudit tests, the pairs they compare, and a writer
// into a named pipe.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "support/export_writer.h"

namespace vesk::testing {

// The log's export holding the entries, without anchors (hence --allow-pre-anchor), its head
// signed at `signedAt`.
inline ExportFile exportAt(std::vector<EntryView> entries, std::string_view signedAt) {
  ExportFile exp = makeExport(std::move(entries));
  exp.Header.Head.SignedAt = *parseRFC3339(signedAt);
  exp.Anchors.clear();  // the anchor carried the first head
  exp.Header.PreAnchor = true;
  exp.Header.Head.PreAnchor = true;
  resign(exp.Header.Head);
  return exp;
}

// The export of tenant's log with sequences 1..n, its head signed at signedAt.
inline std::string tenantLog(const std::string& tenant, size_t n, std::string_view signedAt) {
  return writeExport(exportSignedAt(tenantEntries(tenant, n), signedAt));
}

// The sample log with n entries; its head signed at `signedAt`.
inline std::string sampleExport(size_t n, std::string_view signedAt) {
  return writeExport(exportAt(sampleEntries(n), signedAt));
}

// The export with sequences 1..n, whose second entry was changed after it was linked: it is read,
// and does not verify.
inline std::string tamperedExport(size_t n, std::string_view signedAt) {
  ExportFile exp = exportAt(sampleEntries(n), signedAt);
  exp.Entries[1].IntentID = "intent-edited";
  return writeExport(exp);
}

// Writes the exports the comparisons below pair up: old.jsonl (1..4, head signed at noon) and,
// signed eight hours later, new.jsonl (1..6) and short.jsonl (1..3); old-tampered.jsonl and
// new-tampered.jsonl, which are read and do not verify; other-tenant.jsonl (1..6 of
// "tenant-other"); and not-an-export.jsonl.
inline void writePairs(ScratchDir& dir) {
  dir.write("old.jsonl", sampleExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new.jsonl", sampleExport(6, "2024-05-01T20:00:00Z"));
  dir.write("short.jsonl", sampleExport(3, "2024-05-01T20:00:00Z"));
  dir.write("old-tampered.jsonl", tamperedExport(4, "2024-05-01T12:00:00Z"));
  dir.write("new-tampered.jsonl", tamperedExport(6, "2024-05-01T20:00:00Z"));
  std::vector<EntryView> other;
  for (uint64_t s = 1; s <= 6; ++s) other.push_back(sampleEntry(s, "tenant-other"));
  dir.write("other-tenant.jsonl", writeExport(exportAt(other, "2024-05-01T20:00:00Z")));
  dir.write("not-an-export.jsonl", "this is not an export\n");
}

// Text as it stands inside a JSON string, for texts of printable ASCII.
inline std::string inJSON(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The last line of a report, with its newline.
inline std::string lastLine(const std::string& text) {
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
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

}  // namespace vesk::testing
