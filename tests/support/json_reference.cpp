#include "support/json_reference.h"

#include "json/cursor.h"

namespace vesk::testing {
namespace {

// One pass over the text, one function per rule of the grammar. Every function starts at the
// first byte of what it reads and either reads all of it or records the fault and gives false.
class Checker {
 public:
  Checker(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

  std::optional<JsonFault> run() {
    if (!value()) return fault_;
    space();
    if (i_ < s_.size()) {
      fail(i_, "after top-level value");
      return fault_;
    }
    return std::nullopt;
  }

 private:
  bool more() const { return i_ < s_.size(); }
  char c() const { return s_[i_]; }
  static bool digit(char ch) { return ch >= '0' && ch <= '9'; }
  static bool hex(char ch) {
    return digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  }

  bool fail(size_t at, std::string_view context) {
    fault_ = JsonFault{at, context, false};
    return false;
  }
  bool ended() {
    fault_ = JsonFault{s_.size(), {}, false};
    return false;
  }

  void space() {
    while (more() && (c() == ' ' || c() == '\t' || c() == '\n' || c() == '\r')) ++i_;
  }

  // value = ws ( object / array / string / number / true / false / null )
  bool value() {
    space();
    if (!more()) return ended();
    switch (c()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (c() == '-' || digit(c())) return number();
        return fail(i_, "looking for beginning of value");
    }
  }

  // Passes the opening bracket or brace, counting it against the nesting bound.
  bool open() {
    if (depth_ >= maxDepth_) {
      fault_ = JsonFault{i_, {}, true};
      return false;
    }
    ++depth_;
    ++i_;
    return true;
  }

  // object = "{" ws [ member *( "," member ) ] ws "}"; member = ws string ws ":" value ws
  bool object() {
    if (!open()) return false;
    space();
    if (more() && c() == '}') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      space();
      if (!more()) return ended();
      if (c() != '"') return fail(i_, "looking for beginning of object key string");
      if (!string()) return false;
      space();
      if (!more()) return ended();
      if (c() != ':') return fail(i_, "after object key");
      ++i_;
      if (!value()) return false;
      space();
      if (!more()) return ended();
      if (c() == ',') {
        ++i_;
        continue;
      }
      if (c() == '}') {
        ++i_;
        --depth_;
        return true;
      }
      return fail(i_, "after object key:value pair");
    }
  }

  // array = "[" ws [ value ws *( "," value ws ) ] "]"
  bool array() {
    if (!open()) return false;
    space();
    if (more() && c() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!value()) return false;
      space();
      if (!more()) return ended();
      if (c() == ',') {
        ++i_;
        continue;
      }
      if (c() == ']') {
        ++i_;
        --depth_;
        return true;
      }
      return fail(i_, "after array element");
    }
  }

  // string = '"' *char '"'; a char is any byte from 0x20 up but '"' and '\', or an escape:
  // \" \\ \/ \b \f \n \r \t or \u and four hexadecimal digits.
  bool string() {
    ++i_;
    for (;;) {
      if (!more()) return ended();
      const char ch = c();
      if (ch == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(ch) < 0x20) return fail(i_, "in string literal");
      if (ch != '\\') {
        ++i_;
        continue;
      }
      ++i_;
      if (!more()) return ended();
      switch (c()) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++i_;
          break;
        case 'u':
          ++i_;
          for (int k = 0; k < 4; ++k) {
            if (!more()) return ended();
            if (!hex(c())) return fail(i_, "in \\u hexadecimal character escape");
            ++i_;
          }
          break;
        default:
          return fail(i_, "in string escape code");
      }
    }
  }

  // number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ]
  // 1*digit ]
  bool number() {
    if (c() == '-') ++i_;
    if (!more()) return ended();
    if (c() == '0') {
      ++i_;
    } else if (digit(c())) {
      while (more() && digit(c())) ++i_;
    } else {
      return fail(i_, "in numeric literal");
    }
    if (more() && c() == '.') {
      ++i_;
      if (!more()) return ended();
      if (!digit(c())) return fail(i_, "after decimal point in numeric literal");
      while (more() && digit(c())) ++i_;
    }
    if (more() && (c() == 'e' || c() == 'E')) {
      ++i_;
      if (more() && (c() == '+' || c() == '-')) ++i_;
      if (!more()) return ended();
      if (!digit(c())) return fail(i_, "in exponent of numeric literal");
      while (more() && digit(c())) ++i_;
    }
    return true;
  }

  // true, false, null: the first letter chose the word.
  bool literal(std::string_view word) {
    for (char want : word) {
      if (!more()) return ended();
      if (c() != want) return fail(i_, "in literal");
      ++i_;
    }
    return true;
  }

  std::string_view s_;
  int maxDepth_;
  size_t i_ = 0;
  int depth_ = 0;
  std::optional<JsonFault> fault_;
};

}  // namespace

std::optional<JsonFault> referenceJsonFault(std::string_view text, int maxDepth) {
  return Checker(text, maxDepth).run();
}

std::string referenceJsonMessage(std::string_view text, const JsonFault& fault) {
  if (fault.tooDeep) return "exceeded max depth";
  if (fault.offset >= text.size()) return "unexpected end of JSON input";
  return json::invalidCharacter(text, fault.offset, fault.context).message();
}

}  // namespace vesk::testing
