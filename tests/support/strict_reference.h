#pragma once
// A small reference reader of strict JSON for tests and fuzz targets, written here on its own by
// the JSON grammar: it says whether a text is one value with white space around it, no member name
// repeated within an object (names compared decoded), no value deeper than 128 (the top-level
// value at depth 1); which fault comes first, as a kind; and the members of a top-level object,
// as their decoded names and raw texts. Names it cannot decode simply (invalid UTF-8, escaped
// surrogates) make the outcome undetermined.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::testing {

class strictReference {
 public:
  enum class Fault { None, EndOfText, Delimiter, Depth, Repeated, Trailing, Syntax };

  explicit strictReference(std::string_view text) : s_(text) {
    if (value(1)) {
      space();
      if (p_ < s_.size()) fault_ = Fault::Trailing;
    }
  }

  Fault fault() const { return fault_; }
  bool undetermined() const { return undetermined_; }
  // For Fault::Repeated: the name that repeats.
  const std::string& repeated() const { return repeated_; }
  // The decoded text of a JSON string written as raw, read as an object's name; nullopt when it
  // is not a plain string.
  static std::optional<std::string> text(std::string_view raw) {
    const std::string wrapped = "{" + std::string(raw) + ":0}";
    strictReference r(wrapped);
    if (r.fault_ != Fault::None || r.undetermined_ || r.top_.size() != 1) return std::nullopt;
    return r.top_[0].first;
  }
  // The members of a top-level object, in document order.
  const std::vector<std::pair<std::string, std::string_view>>& members() const { return top_; }

 private:
  static constexpr int kLimit = 128;

  bool stop(Fault f) {
    fault_ = f;
    return false;
  }
  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  bool more() const { return p_ < s_.size(); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool value(int depth) {
    if (depth > kLimit) return stop(Fault::Depth);
    space();
    if (!more()) return stop(Fault::EndOfText);
    const char c = s_[p_];
    if (c == '}' || c == ']') return stop(Fault::Delimiter);
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return string(nullptr);
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    return number();
  }

  bool object(int depth) {
    ++p_;
    std::set<std::string> names;
    for (bool first = true;; first = false) {
      space();
      if (!more()) return stop(Fault::EndOfText);
      if (s_[p_] == '}') {
        ++p_;
        return true;
      }
      if (!first) {
        if (s_[p_] != ',') return stop(Fault::Syntax);
        ++p_;
        space();
        if (!more()) return stop(Fault::EndOfText);
      }
      if (s_[p_] != '"') return stop(Fault::Syntax);
      std::string name;
      if (!string(&name)) return false;
      if (!names.insert(name).second) {
        repeated_ = name;
        return stop(Fault::Repeated);
      }
      space();
      if (!more()) return stop(Fault::EndOfText);
      if (s_[p_] != ':') return stop(Fault::Syntax);
      ++p_;
      space();
      const size_t start = p_;
      if (!value(depth + 1)) return false;
      if (depth == 1) top_.emplace_back(name, s_.substr(start, p_ - start));
    }
  }

  bool array(int depth) {
    ++p_;
    for (bool first = true;; first = false) {
      space();
      if (!more()) return stop(Fault::EndOfText);
      if (s_[p_] == ']') {
        ++p_;
        return true;
      }
      if (!first) {
        if (s_[p_] != ',') return stop(Fault::Syntax);
        ++p_;
      }
      if (!value(depth + 1)) return false;
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return stop(Fault::Syntax);
    p_ += w.size();
    return true;
  }

  bool number() {
    if (more() && s_[p_] == '-') ++p_;
    if (!more()) return stop(Fault::Syntax);
    if (s_[p_] == '0') {
      ++p_;
    } else if (digit(s_[p_])) {
      while (more() && digit(s_[p_])) ++p_;
    } else {
      return stop(Fault::Syntax);
    }
    if (more() && s_[p_] == '.') {
      ++p_;
      if (!more() || !digit(s_[p_])) return stop(Fault::Syntax);
      while (more() && digit(s_[p_])) ++p_;
    }
    if (more() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (more() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!more() || !digit(s_[p_])) return stop(Fault::Syntax);
      while (more() && digit(s_[p_])) ++p_;
    }
    return true;
  }

  static int hex(char c) {
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string at the quotation mark; its decoded text goes to out when given.
  bool string(std::string* out) {
    ++p_;
    bool high = false;
    for (;;) {
      if (!more()) return stop(Fault::Syntax);
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c < 0x20) return stop(Fault::Syntax);
      if (c >= 0x80) high = true;
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      if (p_ + 1 >= s_.size()) return stop(Fault::Syntax);
      const char e = s_[p_ + 1];
      p_ += 2;
      const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
      if (size_t k = simple.find(e); k != std::string_view::npos) {
        if (out) out->push_back(meaning[k]);
        continue;
      }
      if (e != 'u') return stop(Fault::Syntax);
      unsigned v = 0;
      for (int k = 0; k < 4; ++k) {
        if (!more() || hex(s_[p_]) < 0) return stop(Fault::Syntax);
        v = v * 16 + static_cast<unsigned>(hex(s_[p_++]));
      }
      if (out && v >= 0xD800 && v <= 0xDFFF) undetermined_ = true;
      if (out) appendUTF8(*out, v);
    }
    if (out && high && !validUTF8(*out)) undetermined_ = true;
    return true;
  }

  static void appendUTF8(std::string& out, unsigned v) {
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (v >> 6)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (v >> 12)));
      out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }

  // Well-formed UTF-8: shortest forms, no surrogates, at most U+10FFFF.
  static bool validUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      size_t n;
      uint32_t cp;
      if (c < 0x80) {
        ++i;
        continue;
      } else if (c >= 0xC2 && c <= 0xDF) {
        n = 1, cp = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07;
      } else {
        return false;
      }
      if (i + n >= s.size()) return false;
      for (size_t k = 1; k <= n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
      }
      i += n + 1;
    }
    return true;
  }

  std::string_view s_;
  size_t p_ = 0;
  Fault fault_ = Fault::None;
  bool undetermined_ = false;
  std::string repeated_;
  std::vector<std::pair<std::string, std::string_view>> top_;
};

// The message of the strict reader for the first fault the reference finds, or "" for a syntax
// fault (whose message names the character) and for no fault.
inline std::string strictMessage(const strictReference& ref) {
  using Fault = strictReference::Fault;
  switch (ref.fault()) {
    case Fault::EndOfText:
      return "EOF";
    case Fault::Delimiter:
      return "unexpected JSON delimiter";
    case Fault::Depth:
      return "JSON nesting exceeds disclosure limit";
    case Fault::Repeated:
      return "duplicate or invalid JSON key: " + ref.repeated();
    case Fault::Trailing:
      return "trailing JSON data";
    case Fault::Syntax:
    case Fault::None:
      break;
  }
  return "";
}

}  // namespace vesk::testing
