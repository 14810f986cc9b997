#pragma once
// Reading an export's JSON Lines into an ExportFile. Only the shape is checked here.

#include <memory>
#include <string_view>

#include "model/export.h"
#include "util/error.h"
#include "verifier/line_decoder.h"

namespace vesk {

// The most bytes a line may hold before its newline (a carriage return counted).
inline constexpr size_t kMaxLineBytes = 4 * 1024 * 1024 - 1;

// What a line reader gives when asked for the next line.
enum class NextLine {
  Line,     // the line is set
  End,      // no line follows
  TooLong,  // the next line is longer than kMaxLineBytes; no line follows
};

// Splits text into lines the way the export reader does: at "\n", dropping one "\r" before it.
class LineReader {
 public:
  explicit LineReader(std::string_view data) : data_(data) {}
  // Sets line to the next line (Line); End at the end of the data; TooLong, from then on, at a
  // line longer than kMaxLineBytes.
  NextLine next(std::string_view& line);
  size_t offset() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool tooLong_ = false;
};

// The overflow error of the line reader.
inline constexpr std::string_view kLineTooLong = "line too long";

// Receives the lines of an export in file order as they are read.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual void header(HeaderView&& h) = 0;
  // The entry of line lineNo; its texts are views valid during the call only.
  virtual void entry(EntryRef& e, size_t lineNo) = 0;
  virtual void anchor(AnchorView&& a) = 0;
};

// One line of an export, decoded but not yet judged in the light of the lines before it.
struct decodedLine {
  size_t lineNo = 0;
  std::string_view text;  // the line without surrounding white space; empty for a blank line
  exportLine line;
  // The witnesses of a long line, kept as text (line.Witnesses is then empty).
  std::shared_ptr<const WitnessText> witnesses;
  lineDecoding found;
  Status err;  // the line is not one JSON value
};

// Decodes the text of line lineNo into d, reusing d's storage. Depends on no other line, so lines
// may be decoded in any order and on any thread.
void decodeLine(std::string_view text, size_t lineNo, decodedLine& d);

// The anchor of a decoded anchor line, its fields and witnesses moved out of l and witnesses.
AnchorView anchorOf(exportLine& l, std::shared_ptr<const WitnessText>& witnesses);

// Judges decoded lines in file order (a header first and once, entries only under a known
// schema, the kinds of line there are) and hands each line's contents to a sink.
class LineChecker {
 public:
  // Judges the next line in file order; the sink may take the line's contents.
  Status check(decodedLine& d, ExportSink& sink);
  // The error that ends a read after the last line: the line reader's overflow when `overflow`,
  // or a file without a header.
  Status finish(bool overflow) const;

 private:
  bool sawHeader_ = false;
  std::string schema_;
};

// Reads every line of an export and hands its header, entries and anchors to sink. The first
// error ends the read; the sink has then seen the lines before it. Errors wrap ErrMalformed, or
// ErrSchema for entry lines under an unknown schema and for "amount_usd".
Status readExportLines(std::string_view data, ExportSink& sink);

}  // namespace vesk
