#pragma once
// Writing JSON for results and summaries: "<", ">", "&", U+2028 and U+2029 escaped, control
// characters as short escapes or \u00xx, invalid UTF-8 as \ufffd, compact or indented by two
// blanks per level.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/timepoint.h"

namespace vesk::json {

// Appends s as a JSON string with the escapes above.
void appendString(std::string& out, std::string_view s);

// Takes the written text piece by piece.
using Sink = std::function<void(std::string_view)>;

class Writer {
 public:
  // indent 0 writes compactly; otherwise that many blanks per level. Without a sink the text is
  // kept whole (str, take); with one, it is handed to the sink whenever a few kilobytes have
  // gathered, and the rest by flush.
  explicit Writer(int indent = 0, Sink sink = {}) : indent_(indent), sink_(std::move(sink)) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view s);
  Writer& integer(int64_t v);
  Writer& unsignedInteger(uint64_t v);
  Writer& boolean(bool b);
  Writer& null();
  // An RFC 3339 string in the value's own offset.
  Writer& time(const Time& t);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Hands what is gathered to the sink.
  void flush();

 private:
  // Hands the gathered text to the sink once it is a few kilobytes long.
  void spill() {
    if (sink_ && out_.size() >= kSpillBytes) flush();
  }
  static constexpr size_t kSpillBytes = 16 * 1024;

  void beforeValue();
  void newline(size_t depth);

  struct Frame {
    bool object;
    size_t count;
  };
  int indent_;
  Sink sink_;
  std::string out_;
  std::vector<Frame> stack_;
  bool afterKey_ = false;
};

}  // namespace vesk::json
