#pragma once
// Making an export's checkpoint in the same reading as its verification, and the earlier side of
// a comparison from a checkpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hash/digest.h"
#include "model/export.h"
#include "verifier/normalize.h"
#include "verifier/verify.h"
#include "veskverify/veskverify.h"

namespace vesk::api {

// The 32 bytes of a leaf's digest text (64 lower-case hexadecimal digits, as the verification
// recomputes it); all zero for any other text.
veskverify::Leaf leafOf(std::string_view hex);

// A source that counts and hashes every byte read through it in order (bytes read again at an
// offset are the same bytes, and are not counted twice).
class DigestingSource : public ByteSource {
 public:
  explicit DigestingSource(ByteSource& inner) : inner_(inner) {}
  Expected<size_t> read(char* buf, size_t n) override;
  std::optional<uint64_t> sizeHint() const override { return inner_.sizeHint(); }
  bool canReadAt() const override { return inner_.canReadAt(); }
  Expected<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    return inner_.readAt(offset, buf, n);
  }
  uint64_t size() const { return size_; }
  // The digest text of every byte read, once they all were: the first call ends the hashing.
  const std::string& digest() {
    if (digest_.empty()) digest_ = hash::hexDigest(sha_.final());
    return digest_;
  }

 private:
  ByteSource& inner_;
  hash::Sha256 sha_;
  uint64_t size_ = 0;
  std::string digest_;
};

// Gathers, as an export is verified through source(), what its checkpoint holds besides the
// result: the published head, each entry's sequence and leaf, and the bytes' size and digest.
class CheckpointMaker {
 public:
  explicit CheckpointMaker(ByteSource& src) : src_(src) {}

  ByteSource& source() { return src_; }
  HeaderObserver headerObserver() {
    return [this](const HeaderView& h) { head_ = h.Head; };
  }
  // Takes the next entry the verification shows, with its leaf's digest text.
  void entry(const EntryRef& e, std::string_view leafHex);
  // The checkpoint of the export verified into res (OK), read from the file at path.
  veskverify::Checkpoint finish(const veskverify::ExportResult& res, const std::string& path);
  // The size and SHA-256 of the bytes read through source(), once the reading is over.
  uint64_t bytesRead() const { return src_.size(); }
  const std::string& bytesDigest() { return src_.digest(); }

 private:
  DigestingSource src_;
  TreeHead head_;
  veskverify::Checkpoint made_;
};

// Verifies the export read through maker's source (named path) into a result, the maker making
// its checkpoint when it verified; the error is the export's refusal.
Expected<veskverify::CheckpointedExport> verifyMaking(CheckpointMaker& maker,
                                                      const std::string& path,
                                                      const veskverify::TrustInputs& trust);

// Verifies the export in src (named path) into a result, making its checkpoint when it verified;
// the error is the export's refusal.
Expected<veskverify::CheckpointedExport> verifyAndCheckpoint(ByteSource& src,
                                                             const std::string& path,
                                                             const veskverify::TrustInputs& trust);

// A checkpoint's read error ("read checkpoint: ...", CheckpointUnreadable), or its refusal
// (CheckpointRefused), as the caller sees it.
veskverify::Error checkpointReadError(const Error& e);

// What the earlier export's result would be from what its checkpoint recorded, verified under
// the trust inputs' key when they give one: a key other than the checkpoint's fails it with the
// errors its export would have begun with.
veskverify::ExportResult earlierFromCheckpoint(const veskverify::Checkpoint& c,
                                               const veskverify::TrustInputs& trust);

}  // namespace vesk::api
