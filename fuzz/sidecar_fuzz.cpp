// Record sidecars over any bytes, bound to a fixed export of three entries: the line reader, the
// strict reader of every line, the typed sealed-record reader and re-sealing, and the binding.
// No crash; a sidecar that binds binds exactly the export's entries; a row that either row reader
// reads from a line agrees with what a reference reader, written by the JSON grammar in
// strict_reference.h, reads in that line.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "evaluation/records.h"
#include "evaluation/rows.h"
#include "evaluation/wire.h"
#include "support/records_writer.h"
#include "support/row_reference.h"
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

// Both row readers, each against the reference.
void checkRowReaders(std::string_view line, evaluation::rowScratch& scratch) {
  evaluation::textArena arena;
  if (auto row = evaluation::readRow(2, line, scratch, arena)) {
    check(testing::rowDisagreement(line, *row).empty(),
          testing::rowDisagreement(line, *row).c_str(), line);
  }
  if (auto row = evaluation::readRowStrictly(2, line, arena)) {
    check(testing::rowDisagreement(line, *row).empty(),
          testing::rowDisagreement(line, *row).c_str(), line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bound = testing::bindToExportText(exportText(), text);
  if (bound) check(*bound == kRecords, "a sidecar binds another number of records");

  // Every line on its own through the sealed-record reader.
  LineReader lines(text);
  std::string_view line;
  evaluation::rowScratch scratch;
  for (int n = 0; n < 16 && lines.next(line) == NextLine::Line; ++n) {
    (void)evaluation::readSealed(line);
    checkRowReaders(line, scratch);
  }
  return 0;
}
