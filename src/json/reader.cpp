/*
 * A recursive descent JSON parser that either builds a Value tree or, given a null target, only
 * checks the text. Both uses run through the same parseValue, so they accept the same input and
 * give the same errors. The methods share one position, pos_, which moves forward only and is left
 * on the offending character when a check fails, because the error message is made from it. A
 * Status holds an error on failure and is empty on success. The functions parse and validate add
 * the rule that only white space may follow the value.
 */
#include <cctype>

#include "json/value.h"
#include "util/scan.h"
#include "util/text.h"

namespace vesk::json {

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  // Reached only for a value outside the enumerators.
  return "value";
}

// Searches from the back because the parser keeps repeated members in order: for {"a":1,"a":2} the
// result is the 2. The pointer refers into members, so changing that list can invalidate it.
const Value* Value::find(std::string_view name) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

namespace {

// JSON allows just these four characters as white space; isspace would also accept vertical tab
// and form feed.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives the character at pos in single quotes for an error message; pos must lie inside s. A byte
// that does not decode is shown in hex, as '\xff'. The two quote characters are handled apart
// because quote() escapes for double quotes, while the result here stands in single ones.
std::string describeChar(std::string_view s, size_t pos) {
  size_t len;
  auto cp = decodeUTF8(s, pos, len);
  if (!cp) return strf("'\\x%02x'", static_cast<unsigned char>(s[pos]));
  if (*cp == '\'') return "'\\''";
  if (*cp == '"') return "'\"'";
  std::string q = quote(s.substr(pos, len));
  // Swaps the surrounding double quotes for single ones and keeps any escapes between them.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

const Error kEndOfInput("unexpected end of JSON input");

}  // namespace

void Reader::skipSpace() {
  while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
}

// Moves past white space as a side effect, so after a false result the position is on the first
// character left over.
bool Reader::atEnd() {
  skipSpace();
  return pos_ >= s_.size();
}

Error Reader::unexpected(std::string_view context) const {
  // Running out of text takes precedence over the context, and this also keeps invalidCharacter
  // from being given a position past the end.
  if (pos_ >= s_.size()) return kEndOfInput;
  return invalidCharacter(s_, pos_, context);
}

Error invalidCharacter(std::string_view text, size_t pos, std::string_view context) {
  return Error(strf("invalid character %s %s", describeChar(text, pos), context));
}

Expected<Value> Reader::readValue() {
  Value v;
  skipSpace();
  VESK_RETURN_IF_ERROR(parseValue(&v, 0));
  return v;
}

Status Reader::skipValue() {
  skipSpace();
  return parseValue(nullptr, 0);
}

// Reads one value into *out, or only checks it when out is null (the same checks and messages,
// nothing kept).
Status Reader::parseValue(Value* out, int depth) {
  skipSpace();
  if (pos_ >= s_.size()) return kEndOfInput;
  size_t start = pos_;
  char c = s_[pos_];
  switch (c) {
    case '{': {
      // The outermost container has depth 0, so a limit of 2 admits [[1]] and refuses [[[1]]]. The
      // test comes before any recursion and so bounds the stack used.
      if (depth >= maxDepth_) return Error("exceeded max depth");
      if (out) out->kind = Kind::Object;
      ++pos_;
      skipSpace();
      // The empty object is settled before the loop, which insists on a key each time round. That
      // is also why {"a":1,} is refused at the closing brace.
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        break;
      }
      for (;;) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') {
          return unexpected("looking for beginning of object key string");
        }
        // The checking path repeats the steps without a Member, so no name or value is stored.
        if (!out) {
          if (auto err = parseString(nullptr)) return err;
          skipSpace();
          if (pos_ >= s_.size() || s_[pos_] != ':') return unexpected("after object key");
          ++pos_;
          if (auto err = parseValue(nullptr, depth + 1)) return err;
        } else {
          Member m;
          if (auto err = parseString(&m.name)) return err;
          skipSpace();
          if (pos_ >= s_.size() || s_[pos_] != ':') return unexpected("after object key");
          ++pos_;
          if (auto err = parseValue(&m.value, depth + 1)) return err;
          // The member is added only once its value is complete; repeated names are kept, and find
          // chooses among them.
          out->members.push_back(std::move(m));
        }
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          break;
        }
        return unexpected("after object key:value pair");
      }
      break;
    }
    case '[': {
      if (depth >= maxDepth_) return Error("exceeded max depth");
      if (out) out->kind = Kind::Array;
      ++pos_;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        break;
      }
      for (;;) {
        Value* item = nullptr;
        // The item is parsed in place. The pointer stays good because items grows again only after
        // this element is finished.
        if (out) item = &out->items.emplace_back();
        if (auto err = parseValue(item, depth + 1)) return err;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          break;
        }
        return unexpected("after array element");
      }
      break;
    }
    case '"':
      if (out) out->kind = Kind::String;
      if (auto err = parseString(out ? &out->text : nullptr)) return err;
      break;
    case 't':
    case 'f':
    case 'n': {
      // The first letter picks the word, and the loop then stops at the first difference: "trux"
      // reports the x, and "tru" reports the end of input. What follows the word is left to the
      // caller to judge.
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (size_t i = 0; i < word.size(); ++i) {
        if (pos_ >= s_.size() || s_[pos_] != word[i]) {
          return unexpected(i == 0 ? "looking for beginning of value" : "in literal");
        }
        ++pos_;
      }
      if (out) {
        out->kind = c == 'n' ? Kind::Null : Kind::Bool;
        out->boolean = c == 't';
      }
      break;
    }
    default:
      if (c == '-' || isDigit(c)) {
        if (auto err = parseNumber(out)) return err;
        break;
      }
      return unexpected("looking for beginning of value");
  }
  // The span begins after leading white space and ends just past the value, before any white space
  // that follows.
  if (out) out->raw = s_.substr(start, pos_ - start);
  return std::nullopt;
}

// Checks the number's grammar and keeps its spelling as text, without converting it, so no digits
// are lost. The caller has made sure that pos_ is on a minus sign or a digit.
Status Reader::parseNumber(Value* out) {
  size_t start = pos_;
  if (s_[pos_] == '-') ++pos_;
  if (pos_ >= s_.size()) return kEndOfInput;
  // A leading zero stands alone: in "01" the number ends after the 0, and parse then refuses the 1
  // as following the top-level value.
  if (s_[pos_] == '0') {
    ++pos_;
  } else if (isDigit(s_[pos_])) {
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
  } else {
    return unexpected("in numeric literal");
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= s_.size()) return kEndOfInput;
    if (!isDigit(s_[pos_])) return unexpected("after decimal point in numeric literal");
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size()) return kEndOfInput;
    if (!isDigit(s_[pos_])) return unexpected("in exponent of numeric literal");
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
  }
  if (out) {
    out->kind = Kind::Number;
    out->text.assign(s_.substr(start, pos_ - start));
  }
  return std::nullopt;
}

Status Reader::readString(std::string& out) {
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != '"') return unexpected("looking for beginning of value");
  return parseString(&out);
}

// Reads a string into *out, or only checks it when out is null.
Status Reader::parseString(std::string* out) {
  ++pos_;  // opening quote
  size_t start = pos_;
  // Fast path: no escape, no control character, valid UTF-8.
  bool high = false;
  pos_ += plainStringPrefix(s_.data() + pos_, s_.size() - pos_, high);
  if (pos_ < s_.size() && s_[pos_] == '"') {
    std::string_view body = s_.substr(start, pos_ - start);
    ++pos_;
    if (!out) return std::nullopt;
    if (!high || isValidUTF8(body)) {
      out->assign(body);
    } else {
      *out = toValidUTF8(body);
    }
    return std::nullopt;
  }
  std::string discard;
  if (!out) out = &discard;  // escapes are rare: decode them, then drop the text
  // The slow path starts afresh, yet the prefix already scanned is not lost: runStart still points
  // at its beginning, and the first flush copies it.
  out->clear();
  // The text up to pos_ is a run of plain bytes; high tells whether it holds any of 0x80 or more.
  size_t runStart = start;
  // Appends the pending run, checking UTF-8 only when it holds a byte of 0x80 or more. It must be
  // called before pos_ moves over a quote or backslash, which would otherwise join the text.
  auto flush = [&] {
    std::string_view run = s_.substr(runStart, pos_ - runStart);
    if (!high || isValidUTF8(run)) {
      out->append(run);
    } else {
      *out += toValidUTF8(run);
    }
    high = false;
  };
  auto hex4 = [&](size_t at, unsigned& v) {
    // The bound is tested first so that the loop can index without checking.
    if (at + 4 > s_.size()) return false;
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char h = s_[i];
      int d = isDigit(h)               ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  while (pos_ < s_.size()) {
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      flush();
      ++pos_;
      return std::nullopt;
    }
    if (c < 0x20) {
      flush();
      return unexpected("in string literal");
    }
    if (c != '\\') {
      pos_ += plainStringPrefix(s_.data() + pos_, s_.size() - pos_, high);
      continue;
    }
    flush();
    ++pos_;
    if (pos_ >= s_.size()) return kEndOfInput;
    char e = s_[pos_];
    switch (e) {
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      case '/':
        *out += '/';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        unsigned v;
        if (!hex4(pos_ + 1, v)) {
          size_t bad = pos_ + 1;
          while (bad < s_.size() && bad < pos_ + 5 && isxdigit(static_cast<unsigned char>(s_[bad])))
            ++bad;
          pos_ = bad;
          return unexpected("in \\u hexadecimal character escape");
        }
        // Stops on the last hex digit; the shared step after the switch moves past it.
        pos_ += 4;
        char32_t cp = v;
        if (v >= 0xD800 && v <= 0xDBFF) {
          unsigned lo;
          // A high surrogate needs a low one in the very next escape. The order matters: lo is set
          // only once hex4 succeeds.
          if (pos_ + 2 < s_.size() && s_[pos_ + 1] == '\\' && s_[pos_ + 2] == 'u' &&
              hex4(pos_ + 3, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            pos_ += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          cp = 0xFFFD;
        }
        appendUTF8(*out, cp);
        break;
      }
      default:
        return unexpected("in string escape code");
    }
    ++pos_;
    // The next plain run starts after the escape, whose source characters must not be copied.
    runStart = pos_;
  }
  // The text ended before a closing quote.
  return kEndOfInput;
}

Expected<Value> parse(std::string_view text, int maxDepth) {
  Reader r(text, maxDepth);
  auto v = r.readValue();
  if (!v) return v.error();
  if (!r.atEnd()) {
    // The atEnd call has already skipped white space, so for "1 2" the offset is 2 and the message
    // names the 2.
    return invalidCharacter(text, r.offset(), "after top-level value");
  }
  return v;
}

Status validate(std::string_view text, int maxDepth) {
  Reader r(text, maxDepth);
  if (auto err = r.skipValue()) return err;
  if (!r.atEnd()) {
    return invalidCharacter(text, r.offset(), "after top-level value");
  }
  return std::nullopt;
}

bool valid(std::string_view text) {
  // An empty Status means no error, hence the negation.
  return !validate(text);
}

}  // namespace vesk::json
