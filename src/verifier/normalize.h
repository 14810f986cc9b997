#pragma once
// Admission of an export file: the first line must be a header of a known schema and the whole
// file may not exceed 1 GiB. An admitted file is returned byte for byte as read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vesk {

// The largest export the command line admits: 1 GiB.
inline constexpr int64_t kMaxExportBytes = int64_t{1} << 30;

// A stream of bytes read in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most n bytes into buf; returns how many were read, 0 only at the end of the stream.
  virtual Expected<size_t> read(char* buf, size_t n) = 0;
  // The stream's total size when it is known in advance (a regular file), used to size the buffer
  // once and to refuse a file known to be too large before reading it.
  virtual std::optional<uint64_t> sizeHint() const { return std::nullopt; }
  // Whether readAt can read the stream's bytes again, wherever the stream stands.
  virtual bool canReadAt() const { return false; }
  // Reads at most n bytes from `offset` on into buf, without moving the stream; returns how many
  // were read, 0 only at the end of the stream. Only for a source that canReadAt.
  virtual Expected<size_t> readAt(uint64_t offset, char* buf, size_t n);
};

// A byte source over an open file descriptor, which it does not own. `name` appears in read
// errors ("read <name>: ...").
class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string name);
  Expected<size_t> read(char* buf, size_t n) override;
  std::optional<uint64_t> sizeHint() const override;
  // A regular file can be read again; offsets count from where the stream started.
  bool canReadAt() const override { return start_ >= 0 && sizeHint().has_value(); }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override;

 private:
  int fd_;
  std::string name_;
  int64_t start_;  // the file's offset when the stream started, or -1
};

// A byte source over bytes already in memory, which the caller keeps alive.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  Expected<size_t> read(char* buf, size_t n) override;
  std::optional<uint64_t> sizeHint() const override { return data_.size(); }
  bool canReadAt() const override { return true; }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Admits an export of at most 1 GiB and returns all its bytes.
Expected<std::string> NormalizeExportReader(ByteSource& r);

// Admits an export of at most `limit` bytes; never reads more than limit + 1 bytes of the stream.
// The first line is admitted before the rest is read, so a file with a bad first line is refused
// without reading further.
Expected<std::string> normalizeExportReaderLimited(ByteSource& r, int64_t limit);

// Admits an export from its first bytes, which hold its whole first line (or the whole stream,
// or more than a line may hold): a first line that is a JSON object whose "type" is "header" and
// whose "schema" is known.
Status admitFirstLine(std::string_view head);

// "read export: line too long" for a first line longer than a line may hold, with what the file
// probably is when its first bytes, head, tell.
Error firstLineTooLong(std::string_view head);

// The admission error of an export longer than limit bytes.
Error exportSizeError(int64_t limit);

// True for the two export schemas this verifier knows.
bool NormalizeExportSchema(std::string_view schema);

// The string value of one member's raw JSON text: empty raw text means the member is missing
// ("missing string field"), a JSON null gives the empty string, any other type is refused.
Expected<std::string> rawJSONString(std::string_view raw);

}  // namespace vesk
