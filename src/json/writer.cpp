/*
 * Emits JSON into a buffer, with a stack of open containers deciding commas, line breaks and
 * indentation. A value settles its separator first, then appends its text and lets a full buffer
 * go to the sink. In an object each value needs a key before it: the key writes the comma and
 * flags the value to skip its own. Begin and end calls must balance, as the end calls pop the
 * stack unconditionally.
 */
#include "json/writer.h"

#include "util/text.h"

namespace vesk::json {

void appendString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the bytes not yet copied; plain stretches are appended whole when an escape
  // interrupts them.
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 1;
    std::optional<char32_t> cp = c;
    if (c >= 0x80) {
      cp = decodeUTF8(s, i, len);
      // Other valid non-ASCII text stays in the run unescaped.
      if (cp && *cp != 0x2028 && *cp != 0x2029) {
        i += len;
        continue;
      }
    }
    out.append(s.substr(run, i - run));
    if (!cp) {
      out += "\\ufffd";
    } else if (*cp == 0x2028) {
      out += "\\u2028";
    } else if (*cp == 0x2029) {
      out += "\\u2029";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    i += len;
    run = i;
  }
  out.append(s.substr(run));
  out.push_back('"');
}

void Writer::newline(size_t depth) {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.count++ > 0) out_.push_back(',');
  newline(stack_.size());
}

Writer& Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true, 0});
  return *this;
}

Writer& Writer::endObject() {
  Frame f = stack_.back();
  stack_.pop_back();
  // Popped first, so the bracket lines up with the parent's depth; an empty container stays "{}".
  if (f.count > 0) newline(stack_.size());
  out_.push_back('}');
  spill();
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false, 0});
  return *this;
}

Writer& Writer::endArray() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (f.count > 0) newline(stack_.size());
  out_.push_back(']');
  spill();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  Frame& f = stack_.back();
  if (f.count++ > 0) out_.push_back(',');
  newline(stack_.size());
  appendString(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendString(out_, s);
  spill();
  return *this;
}

Writer& Writer::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  spill();
  return *this;
}

Writer& Writer::unsignedInteger(uint64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  spill();
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  spill();
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  spill();
  return *this;
}

void Writer::flush() {
  // Without a sink the buffer must stay, since str and take return it.
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

Writer& Writer::time(const Time& t) {
  return string(formatRFC3339(t));
}

}  // namespace vesk::json
