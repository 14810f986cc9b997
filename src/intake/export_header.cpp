#include "intake/export_header.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "util/descriptor.h"
#include "verifier/loader.h"

namespace vesk {

namespace {

// Keeps the header of the line it is shown.
class HeaderCatch : public ExportSink {
 public:
  void header(HeaderView&& h) override { caught = std::move(h); }
  void entry(EntryRef&, size_t) override {}
  void anchor(AnchorView&&) override {}
  std::optional<HeaderView> caught;
};

// Reads from src into out until out holds a newline, or more than a line may hold, or the stream
// ends.
Status readAheadFirstLine(ByteSource& src, std::string& out) {
  constexpr size_t kPiece = 64 * 1024;
  size_t scanned = 0;
  while (out.find('\n', scanned) == std::string::npos && out.size() <= kMaxLineBytes) {
    scanned = out.size();
    out.resize(scanned + kPiece);
    auto got = src.read(out.data() + scanned, kPiece);
    out.resize(scanned + (got ? *got : 0));
    if (!got) return got.error().withContext("read export");
    if (*got == 0) break;
  }
  return std::nullopt;
}

}  // namespace

Expected<HeaderView> decodeExportHeader(std::string_view first) {
  VESK_RETURN_IF_ERROR(admitFirstLine(first));
  LineReader lines(first);
  std::string_view line;
  // Admitted, so the first line is there and holds a header.
  VESK_CHECK(lines.next(line) == NextLine::Line);
  decodedLine decoded;
  decodeLine(line, 1, decoded);
  HeaderCatch sink;
  LineChecker checker;
  VESK_RETURN_IF_ERROR(checker.check(decoded, sink));
  VESK_CHECK(sink.caught.has_value());
  return std::move(*sink.caught);
}

Expected<HeaderView> HeaderFirstSource::header() {
  VESK_CHECK(ahead_.empty() && given_ == 0);
  VESK_RETURN_IF_ERROR(readAheadFirstLine(inner_, ahead_));
  return decodeExportHeader(ahead_);
}

Expected<size_t> HeaderFirstSource::read(char* buf, size_t n) {
  if (given_ == ahead_.size()) return inner_.read(buf, n);
  const size_t k = std::min(n, ahead_.size() - given_);
  std::memcpy(buf, ahead_.data() + given_, k);
  given_ += k;
  return k;
}

std::optional<HeaderView> peekExportHeader(const std::string& path) {
  // Opening a pipe without O_NONBLOCK would wait for a writer.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FdSource src(fd.get(), path);
  std::string first;
  if (readAheadFirstLine(src, first)) return std::nullopt;
  auto header = decodeExportHeader(first);
  if (!header) return std::nullopt;
  return std::move(*header);
}

}  // namespace vesk
