// Record sidecars over any bytes, bound to a fixed export of three entries: the line reader, the
// strict reader of every line, the typed sealed-record reader and re-sealing, and the binding.
// No crash; a sidecar that binds binds exactly the export's entries; every line the one-pass row
// reader accepts, the thorough row reader accepts with the same row.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "evaluation/records.h"
#include "evaluation/rows.h"
#include "evaluation/wire.h"
#include "support/records_writer.h"
#include "verifier/loader.h"

using namespace vesk;
using fuzz::check;

namespace {

constexpr uint64_t kRecords = 3;

// The export the seed sidecars bind to: entries projected from the default records 1 to 3.
const std::string& exportText() {
  static const std::string text = [] {
    std::vector<testing::EntrySpec> entries;
    for (uint64_t k = 1; k <= kRecords; ++k) {
      entries.push_back(testing::entryFor(testing::defaultRecord(k)));
    }
    return testing::unsignedExport("tenant-acme", entries);
  }();
  return text;
}

bool sameRecord(const evaluation::recordFacts& a, const evaluation::recordFacts& b) {
  return a.recordHash == b.recordHash && a.tenantID == b.tenantID && a.intentID == b.intentID &&
         a.actorID == b.actorID && a.capability == b.capability &&
         a.amountCurrency == b.amountCurrency && a.sequence == b.sequence && a.tier == b.tier &&
         a.amountMinor == b.amountMinor && a.allowed == b.allowed &&
         a.sealedAt.seconds == b.sealedAt.seconds && a.sealedAt.nanos == b.sealedAt.nanos &&
         a.sealedAt.offset == b.sealedAt.offset && a.policyBundleHash == b.policyBundleHash &&
         a.inputHash == b.inputHash && a.engineVersion == b.engineVersion;
}

bool sameReceipt(const evaluation::receiptFacts& a, const evaluation::receiptFacts& b) {
  return a.recordHash == b.recordHash && a.intentID == b.intentID && a.tenantID == b.tenantID &&
         a.grantID == b.grantID && a.policyBundleHash == b.policyBundleHash &&
         a.inputHash == b.inputHash && a.engineVersion == b.engineVersion &&
         a.sequence == b.sequence;
}

// The one-pass reader only accepts what the thorough reader accepts, and reads it the same way.
void checkRowReaders(std::string_view line, evaluation::rowScratch& scratch) {
  evaluation::sidecarRow fast;
  if (!evaluation::scanRow(line, scratch, fast)) return;
  evaluation::textArena arena;
  auto slow = evaluation::readRowStrictly(2, line, arena);
  check(slow.ok(), "the one-pass row reader accepts a line the thorough reader refuses",
        slow ? std::string_view() : slow.error().message());
  check(fast.isRecord == slow->isRecord && fast.key == slow->key &&
            fast.sequence == slow->sequence &&
            (fast.isRecord ? sameRecord(fast.record, slow->record)
                           : sameReceipt(fast.receipt, slow->receipt)),
        "the row readers read a line differently", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bound = evaluation::VerifyRecords(exportText(), text);
  if (bound) check(*bound == kRecords, "a sidecar binds another number of records");

  // Every line on its own through the sealed-record reader.
  LineReader lines(text);
  std::string_view line;
  evaluation::rowScratch scratch;
  for (int n = 0; n < 16 && lines.next(line); ++n) {
    (void)evaluation::readSealed(line);
    checkRowReaders(line, scratch);
  }
  return 0;
}
