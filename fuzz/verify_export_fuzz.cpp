// The whole export verification over any bytes: no crash, and a result that keeps its own rules
// and encodes to JSON that reads back. The same bytes read a few at a time and verified as they
// arrive give the same result as admitting them whole and verifying what was admitted.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "result_check.h"
#include "verifier/verify.h"

using namespace vesk;

namespace {

// Hands out the bytes, whose size it states, in reads whose sizes follow the first byte of the
// input.
class ChoppySource : public ByteSource {
 public:
  explicit ChoppySource(std::string_view data)
      : data_(data), step_(data.empty() ? 1 : static_cast<unsigned char>(data[0]) % 97 + 1) {}
  std::optional<uint64_t> sizeHint() const override { return data_.size(); }
  Expected<size_t> read(char* buf, size_t n) override {
    size_t take = std::min({n, step_ + pos_ % 13, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string_view data_;
  size_t step_;
  size_t pos_ = 0;
};

std::string resultText(const Expected<ExportResult>& r) {
  if (!r) return "error: " + r.error().message();
  return resultJSON(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ExportResult res = VerifyExportReaderResult(text, Bytes{}, fuzz::fuzzOptions());
  fuzz::checkResult(res);

  // A limit below the input's size now and then, so that the size check is met too.
  const int64_t limit = size > 64 && data[1] % 4 == 0 ? static_cast<int64_t>(size) - 1 : 1 << 20;
  ChoppySource whole(text), pieces(text);
  auto admitted = normalizeExportReaderLimited(whole, limit);
  Expected<ExportResult> want =
      admitted
          ? Expected<ExportResult>(verifyExportData(*admitted, Bytes{}, fuzz::fuzzOptions(), false))
          : Expected<ExportResult>(admitted.error());
  auto got = verifyExportSource(pieces, limit, Bytes{}, fuzz::fuzzOptions(), false);
  fuzz::check(resultText(got) == resultText(want), "verified as read differs from verified whole",
              resultText(got) + "\n--- whole ---\n" + resultText(want));
  return 0;
}
