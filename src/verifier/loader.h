#pragma once
// Reading an export's JSON Lines into an ExportFile. Only the shape is checked here.

#include <string_view>

#include "util/error.h"
#include "verifier/export.h"

namespace vesk {

// The most bytes a line may hold before its newline (a carriage return counted).
inline constexpr size_t kMaxLineBytes = 4 * 1024 * 1024 - 1;

// Splits text into lines the way the export reader does: at "\n", dropping one "\r" before it.
// Fails with the overflow error for a line longer than kMaxLineBytes.
class LineReader {
 public:
  explicit LineReader(std::string_view data) : data_(data) {}
  // Sets line to the next line; false at the end of the data or on overflow (see failed()).
  bool next(std::string_view& line);
  bool failed() const { return failed_; }
  size_t offset() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The overflow error of the line reader.
inline constexpr std::string_view kLineTooLong = "line too long";

// Loads an export. Errors wrap ErrMalformed, or ErrSchema for entry lines under an unknown schema
// and for "amount_usd".
Expected<ExportFile> LoadExportReader(std::string_view data);

}  // namespace vesk
