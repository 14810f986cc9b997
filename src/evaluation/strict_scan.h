#pragma once
// A cursor over JSON text that checks it by the rules of the strict sidecar reader (standard JSON,
// no key repeated within an object, no value deeper than the disclosure limit) and declines,
// without saying why, at anything it does not accept. It builds nothing: strings, numbers and
// values are handed back as views of the text.

#include <array>
#include <cstddef>
#include <string_view>

#include "evaluation/intake.h"
#include "util/scan.h"

namespace vesk::evaluation {

// The most keys of an object whose keys are checked for repeats one against another; an object
// with more is declined.
constexpr size_t kMaxCheckedKeys = 32;

// A JSON string as it stands in the text.
struct scannedString {
  std::string_view raw;   // with its quotation marks
  std::string_view body;  // between them, as written
  bool escaped = false;   // holds a backslash escape
  bool high = false;      // holds a byte of 0x80 or more
};

// A cursor that checks JSON text by the strict rules and declines (returns false) at anything it
// does not accept, without saying why.
class strictScanner {
 public:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  explicit strictScanner(std::string_view s) : s_(s) {}

  void space() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ >= s_.size(); }
  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }
  std::string_view since(size_t start) const { return s_.substr(start, pos_ - start); }

  // A string: valid escapes, no control byte.
  bool string(scannedString& out) {
    const size_t start = pos_;
    if (!take('"')) return false;
    const size_t bodyStart = pos_;
    out.escaped = false;
    out.high = false;
    for (;;) {
      pos_ += plainStringPrefix(s_.data() + pos_, s_.size() - pos_, out.high);
      if (atEnd()) return false;
      const char c = s_[pos_];
      if (c == '"') break;
      if (c != '\\') return false;  // a control byte
      out.escaped = true;
      if (++pos_ >= s_.size()) return false;
      switch (s_[pos_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++pos_;
          break;
        case 'u':
          if (pos_ + 5 > s_.size()) return false;
          for (size_t k = 1; k <= 4; ++k) {
            if (!isHex(s_[pos_ + k])) return false;
          }
          pos_ += 5;
          break;
        default:
          return false;
      }
    }
    out.body = s_.substr(bodyStart, pos_ - bodyStart);
    ++pos_;
    out.raw = s_.substr(start, pos_ - start);
    return true;
  }

  // A number in JSON form; out is its text.
  bool number(std::string_view& out) {
    const size_t start = pos_;
    take('-');
    if (atEnd()) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (isDigit(s_[pos_])) {
      digits();
    } else {
      return false;
    }
    if (take('.')) {
      if (atEnd() || !isDigit(s_[pos_])) return false;
      digits();
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (atEnd() || !isDigit(s_[pos_])) return false;
      digits();
    }
    out = since(start);
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Any value at depth (the top-level value is at depth 1): no repeated key in any object, no
  // value deeper than the disclosure limit.
  bool value(int depth) {
    if (depth > maxDisclosureDepth || atEnd()) return false;
    switch (s_[pos_]) {
      case '{': {
        std::array<std::string_view, kMaxCheckedKeys> keys;
        size_t n = 0;
        return object(
            [&](std::string_view key) { return noteKey(keys, n, key) && value(depth + 1); });
      }
      case '[':
        ++pos_;
        space();
        if (take(']')) return true;
        for (;;) {
          if (!value(depth + 1)) return false;
          space();
          if (!take(',')) return take(']');
          space();
        }
      case '"': {
        scannedString s;
        return string(s);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        std::string_view n;
        return number(n);
      }
    }
  }

  // An object whose keys are written without escapes or bytes of 0x80 or more (so that each key
  // is its own decoded text); member(key) reads the member's value, the cursor on its first
  // byte.
  template <typename Member>
  bool object(Member&& member) {
    if (!take('{')) return false;
    space();
    if (take('}')) return true;
    for (;;) {
      scannedString key;
      if (!at('"') || !string(key) || key.escaped || key.high) return false;
      space();
      if (!take(':')) return false;
      space();
      if (atEnd() || !member(key.body)) return false;
      space();
      if (!take(',')) return take('}');
      space();
    }
  }

  // Notes a key of an object, declining a repeated one and more keys than can be checked.
  static bool noteKey(std::array<std::string_view, kMaxCheckedKeys>& keys, size_t& n,
                      std::string_view key) {
    for (size_t k = 0; k < n; ++k) {
      if (keys[k] == key) return false;
    }
    if (n == keys.size()) return false;
    keys[n++] = key;
    return true;
  }

 private:
  void digits() {
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace vesk::evaluation
