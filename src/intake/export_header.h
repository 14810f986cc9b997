#pragma once
// An export's header read ahead of its verification: the tenant whose saved state an audit reads
// before the export itself is judged, and the published head that orders a tenant's exports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/export.h"
#include "util/error.h"
#include "verifier/normalize.h"

namespace vesk {

// The header of an export from its first bytes, which hold its whole first line (or the whole
// stream, or more than a line may hold): admitted as admission admits a first line, then decoded
// as the loader decodes it. The error is the admission's or the loader's.
Expected<HeaderView> decodeExportHeader(std::string_view first);

// A stream whose first line is read ahead: header() reads it (at most a line's length) and decodes
// it; read() then gives every byte of the stream from its start, the first line again, so that a
// pipe too can be verified after its header was read.
class HeaderFirstSource : public ByteSource {
 public:
  explicit HeaderFirstSource(ByteSource& inner) : inner_(inner) {}

  // The header, read once before any read(): the stream's error when its first line cannot be
  // read, else decodeExportHeader's.
  Expected<HeaderView> header();

  Expected<size_t> read(char* buf, size_t n) override;
  std::optional<uint64_t> sizeHint() const override { return inner_.sizeHint(); }
  // Offsets count from the stream's start, where the bytes read ahead begin.
  bool canReadAt() const override { return inner_.canReadAt(); }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    return inner_.readAt(offset, buf, n);
  }

 private:
  ByteSource& inner_;
  std::string ahead_;  // the bytes read ahead, given again first
  size_t given_ = 0;   // how many of them read() has given
};

// The header of the export file at path, read without taking anything from the file: only of a
// regular file (a pipe gives its bytes to one reading only, which must be the verification's), and
// nullopt when it is not one, cannot be opened or read, or its header cannot be decoded.
std::optional<HeaderView> peekExportHeader(const std::string& path);

}  // namespace vesk
