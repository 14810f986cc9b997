/*
 * Turns the text of an export into header, entry and anchor calls on a sink. Each line passes
 * through three steps: LineReader cuts it out, decodeLine trims and decodes it into a reusable
 * decodedLine, and LineChecker judges it against the lines before it. Only the checker keeps state
 * between lines (whether a header came, and its schema), so it must see them in file order, while
 * decoding needs no order. The decoded texts are views or moved fields, so a line must be checked
 * before its decodedLine is used again.
 */
#include "verifier/loader.h"

#include "model/errors.h"
#include "verifier/line_decoder.h"
#include "verifier/witness_text.h"

namespace vesk {

NextLine LineReader::next(std::string_view& line) {
  if (tooLong_) return NextLine::TooLong;
  if (pos_ >= data_.size()) return NextLine::End;
  size_t nl = data_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? data_.size() : nl;
  // Measured before the carriage return is dropped, and pos_ stays put, so offset() still gives
  // the start of the overlong line.
  if (end - pos_ > kMaxLineBytes) {
    tooLong_ = true;
    return NextLine::TooLong;
  }
  line = data_.substr(pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A newline that ends the data gives no extra empty line: "a\n" sets pos_ to 2, the size, and
  // the next call returns End.
  pos_ = nl == std::string_view::npos ? data_.size() : nl + 1;
  return NextLine::Line;
}

namespace {

Error lineError(const Sentinel& s, size_t lineNo, std::string_view detail) {
  return wrapf(s, strf("line %zu: %s", lineNo, detail));
}

bool isASCIISpace(char c) {
  return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

// trimSpace, without decoding a line that begins and ends in visible ASCII (a JSON object does).
std::string_view trimLine(std::string_view line) {
  if (!line.empty()) {
    auto first = static_cast<unsigned char>(line.front());
    auto last = static_cast<unsigned char>(line.back());
    if (first < 0x80 && last < 0x80 && !isASCIISpace(line.front()) && !isASCIISpace(line.back())) {
      return line;
    }
  }
  return trimSpace(line);
}

HeaderView headerOf(exportLine& l) {
  HeaderView h;
  h.SignatureAlgorithm = std::move(l.SignatureAlgorithm);
  h.Schema = std::move(l.Schema);
  h.LogID = std::move(l.LogID);
  h.TenantID = std::move(l.Entry.TenantID);
  h.ExportedAt = l.ExportedAt;
  h.EntryCount = l.EntryCount;
  h.PublicKey = std::move(l.PublicKey);
  h.PreAnchor = l.PreAnchor;
  if (l.Head) h.Head = std::move(*l.Head);
  return h;
}

// Collects every line into an ExportFile.
}  // namespace

AnchorView anchorOf(exportLine& l, std::shared_ptr<const WitnessText>& witnesses) {
  AnchorView a;
  if (l.Head) a.Head = std::move(*l.Head);
  a.KeyID = std::move(l.KeyID);
  a.Algorithm = std::move(l.Algorithm);
  a.Timestamp = std::move(l.Timestamp);
  a.Witnesses = std::move(l.Witnesses);
  a.WitnessesText = std::move(witnesses);
  return a;
}

void decodeLine(std::string_view text, size_t lineNo, decodedLine& d) {
  d.lineNo = lineNo;
  d.text = trimLine(text);
  // Cleared before the blank-line return; d.line may still hold an earlier line's fields then,
  // which is harmless because check stops at an empty text.
  d.err.reset();
  d.found.clear();
  if (d.text.empty()) return;
  clearExportLine(d.line);
  if (d.text.size() >= kLongLineBytes) {
    d.err = decodeLongLine(d.text, d.line, d.found, d.witnesses);
  } else {
    // Without this, witnesses left by an earlier long line would be attached to a short anchor
    // line decoded into the same d.
    d.witnesses.reset();
    d.err = decodeExportLineText(d.text, d.line, d.found);
  }
}

// The order of the tests decides which error is reported: broken JSON and type errors first, then
// the line's place and schema, and found.firstErr last. An entry before the header is thus
// reported as such even if its fields are bad too.
Status LineChecker::check(decodedLine& d, ExportSink& sink) {
  if (d.text.empty()) return std::nullopt;
  const size_t lineNo = d.lineNo;
  exportLine& l = d.line;
  if (d.err) return lineError(ErrMalformed, lineNo, d.err->message());
  if (d.found.typeErr) return lineError(ErrMalformed, lineNo, d.found.typeErr->message());
  if (l.Type.empty()) return lineError(ErrMalformed, lineNo, "missing type discriminator");
  if (l.Type == "header") {
    if (sawHeader_) return lineError(ErrMalformed, lineNo, "duplicate header");
    if (d.found.firstErr) return lineError(ErrMalformed, lineNo, d.found.firstErr->message());
    // Copied before headerOf moves l.Schema away; later entry lines are judged by this copy.
    schema_ = l.Schema;
    sink.header(headerOf(l));
    sawHeader_ = true;
  } else if (l.Type == "entry") {
    if (!sawHeader_) return lineError(ErrMalformed, lineNo, "header must be the first line");
    if (schema_ != kSchemaV2 && schema_ != kSchemaV3) {
      return lineError(ErrSchema, lineNo,
                       strf("%s; re-export as %s", quote(schema_), kSchemaV3.data()));
    }
    if (l.HasAmountUSD) {
      return lineError(ErrSchema, lineNo,
                       strf("legacy amount_usd is not valid in %s", kSchemaV2.data()));
    }
    if (d.found.firstErr) return lineError(ErrMalformed, lineNo, d.found.firstErr->message());
    sink.entry(l.Entry, lineNo);
  } else if (l.Type == "anchor") {
    if (!sawHeader_) return lineError(ErrMalformed, lineNo, "header must be the first line");
    if (d.found.firstErr) return lineError(ErrMalformed, lineNo, d.found.firstErr->message());
    sink.anchor(anchorOf(l, d.witnesses));
  } else {
    return lineError(ErrMalformed, lineNo, strf("unknown line type %s", quote(l.Type)));
  }
  return std::nullopt;
}

Status LineChecker::finish(bool overflow) const {
  // Tested first, so an overlong first line is reported as too long and not as a missing header.
  if (overflow) {
    return wrapf(ErrMalformed, strf("read export: %s", std::string(kLineTooLong)));
  }
  if (!sawHeader_) return wrapf(ErrMalformed, "no header line");
  return std::nullopt;
}

Status readExportLines(std::string_view data, ExportSink& sink) {
  LineReader lines(data);
  LineChecker checker;
  std::string_view text;
  size_t lineNo = 0;
  decodedLine d;
  NextLine next;
  while ((next = lines.next(text)) == NextLine::Line) {
    decodeLine(text, ++lineNo, d);
    if (auto err = checker.check(d, sink)) return err;
  }
  return checker.finish(next == NextLine::TooLong);
}

}  // namespace vesk
