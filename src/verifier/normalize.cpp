#include "verifier/normalize.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "json/value.h"
#include "model/errors.h"
#include "model/export.h"
#include "util/file_hint.h"
#include "util/memory.h"
#include "util/os_error.h"
#include "util/text.h"
#include "verifier/loader.h"

namespace vesk {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// The piece read at once when the buffer has room: small enough that the buffer's fresh memory is
// still in the CPU cache when the read overwrites it.
constexpr size_t kBulkChunk = 512 * 1024;

// Reads from a source into a buffer that becomes the admitted file, never past a fixed budget.
class LimitedBuffer {
 public:
  LimitedBuffer(ByteSource& src, int64_t limit)
      : src_(src), budget_(static_cast<uint64_t>(limit) + 1) {
    // One byte beyond the known size leaves room for the read that meets the end of the file,
    // so the buffer is never moved once it is filled.
    if (auto hint = src.sizeHint()) reserve(std::min<uint64_t>(*hint + 1, budget_));
  }

  // Appends the next piece of at most 64 KiB, or with `bulk` as much as the buffer has room for
  // up to kBulkChunk; false at the end of the stream or of the budget.
  Expected<bool> more(bool bulk = false) {
    uint64_t left = budget_ - buf_.size();
    if (left == 0) return false;
    size_t old = buf_.size();
    uint64_t room = buf_.capacity() - old;
    if (!bulk || room == 0) room = kReadChunk;
    room = std::min<uint64_t>(room, kBulkChunk);
    size_t want = static_cast<size_t>(std::min(left, room));
    if (buf_.capacity() < old + want) {
      reserve(std::min<uint64_t>(std::max(old + want, buf_.capacity() * 2), budget_));
    }
    buf_.resize(old + want);
    auto n = src_.read(buf_.data() + old, want);
    buf_.resize(old + (n ? *n : 0));
    if (!n) return n.error();
    return *n > 0;
  }

  std::string& bytes() { return buf_; }

 private:
  void reserve(size_t n) {
    buf_.reserve(n);
    adviseHugePages(buf_.data(), buf_.capacity());
  }

  ByteSource& src_;
  uint64_t budget_;
  std::string buf_;
};

// Reads until the buffer holds the whole first line (its newline, or the end of the stream) or
// the line has outgrown the line reader's bound.
Status readFirstLine(LimitedBuffer& in) {
  size_t scanned = 0;
  for (;;) {
    const std::string& b = in.bytes();
    if (b.find('\n', scanned) != std::string::npos) return std::nullopt;
    scanned = b.size();
    if (b.size() > kMaxLineBytes) return Error(std::string(kLineTooLong));
    auto more = in.more();
    if (!more) return more.error();
    if (!*more) return std::nullopt;
  }
}

Error headerError(const Error& e) {
  return e.withContext("first line is not an export header");
}

// The kind of a value whose text is known to be valid JSON, told from its first character.
json::Kind kindOfValid(std::string_view text) {
  return json::Cursor(text).peek().value();
}

// The raw text of the last member of each wanted name, read member by member from an object
// known to be valid JSON, without building its values.
void lastMembers(std::string_view object, std::span<const std::string_view> names,
                 std::span<std::string_view> raws) {
  json::CheckedMembers members(object);
  json::StringToken t;
  std::string name;
  std::string_view value;
  while (members.next(t, value)) {
    name.clear();
    json::appendDecoded(t, name);
    for (size_t k = 0; k < names.size(); ++k) {
      if (name == names[k]) raws[k] = value;
    }
  }
}

// Admits the first line: a JSON object whose "type" is "header" and whose "schema" is known. A
// line that is no JSON at all is explained from the first bytes of the file, head. The line is
// read member by member: a header line may hold up to a line's length of nested values.
Status admitHeaderLine(std::string_view line, std::string_view head) {
  const std::string_view text = trimSpace(line);
  if (auto err = json::validate(text)) {
    return headerError(*err).withSuffix(firstLineHint(head, false));
  }
  if (const json::Kind kind = kindOfValid(text); kind != json::Kind::Object) {
    return headerError(
        Error(strf("cannot decode a JSON %s as an object", json::kindName(kind).data())));
  }
  constexpr std::string_view kNames[] = {"type", "schema"};
  std::string_view raws[2];
  lastMembers(text, kNames, raws);
  auto type = rawJSONString(raws[0]);
  if (!type) return headerError(type.error());
  if (*type != "header") return Error(strf("first line is a %s line, not a header", quote(*type)));
  auto schema = rawJSONString(raws[1]);
  if (!schema) return wrapf(ErrUnsupportedSchema, "missing or invalid schema field");
  if (!NormalizeExportSchema(*schema)) return wrapf(ErrUnsupportedSchema, quote(*schema));
  return std::nullopt;
}

}  // namespace

Error firstLineTooLong(std::string_view head) {
  return Error(std::string(kLineTooLong))
      .withContext("read export")
      .withSuffix(firstLineHint(head, false));
}

Status admitFirstLine(std::string_view head) {
  if (head.empty()) return wrapf(ErrUnsupportedSchema, "file is empty");
  LineReader lines(head);
  std::string_view line;
  if (lines.next(line) != NextLine::Line) return firstLineTooLong(head);
  return admitHeaderLine(line, head);
}

Error exportSizeError(int64_t limit) {
  return Error(strf("export exceeds the %lld-byte size limit", static_cast<long long>(limit)));
}

FdSource::FdSource(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), start_(::lseek(fd, 0, SEEK_CUR)) {}

Expected<size_t> FdSource::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    return Error(strf("read %s: %s", name_, osErrorText(errno)));
  }
}

Expected<size_t> ByteSource::readAt(uint64_t, char*, size_t) {
  return Error("this stream cannot be read again");
}

Expected<size_t> FdSource::readAt(uint64_t offset, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(start_ + offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    return Error(strf("read %s: %s", name_, osErrorText(errno)));
  }
}

Expected<size_t> MemorySource::read(char* buf, size_t n) {
  auto got = readAt(pos_, buf, n);
  pos_ += *got;
  return got;
}

Expected<size_t> MemorySource::readAt(uint64_t offset, char* buf, size_t n) {
  if (offset >= data_.size()) return size_t{0};
  const size_t k = std::min<uint64_t>(n, data_.size() - offset);
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

std::optional<uint64_t> FdSource::sizeHint() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Expected<std::string> NormalizeExportReader(ByteSource& r) {
  return normalizeExportReaderLimited(r, kMaxExportBytes);
}

Expected<std::string> normalizeExportReaderLimited(ByteSource& r, int64_t limit) {
  LimitedBuffer in(r, limit);
  if (auto err = readFirstLine(in)) {
    if (err->message() == kLineTooLong) return firstLineTooLong(in.bytes());
    return err->withContext("read export");
  }
  VESK_RETURN_IF_ERROR(admitFirstLine(in.bytes()));
  // A file known to be too large is refused without reading the rest.
  if (auto size = r.sizeHint(); size && *size > static_cast<uint64_t>(limit)) {
    return exportSizeError(limit);
  }

  for (;;) {
    auto more = in.more(true);
    if (!more) return more.error().withContext("read export");
    if (!*more) break;
  }
  if (in.bytes().size() > static_cast<uint64_t>(limit)) return exportSizeError(limit);
  return std::move(in.bytes());
}

bool NormalizeExportSchema(std::string_view schema) {
  return schema == kSchemaV2 || schema == kSchemaV3;
}

Expected<std::string> rawJSONString(std::string_view raw) {
  if (raw.empty()) return Error("missing string field");
  if (auto err = json::validate(raw)) return *err;
  const std::string_view text = trimSpace(raw);
  const json::Kind kind = kindOfValid(text);
  if (kind == json::Kind::Null) return std::string();
  if (kind != json::Kind::String) {
    return Error(strf("cannot decode a JSON %s as a string", json::kindName(kind).data()));
  }
  std::string out;
  json::Cursor r(text);
  if (auto err = r.readString(out)) return *err;
  return out;
}

}  // namespace vesk
