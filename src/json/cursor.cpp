/*
 * Checks JSON strings, numbers, literals and whole values that the inline reads do not settle, and
 * decodes strings once checked. Scanning and decoding are separate steps: a scan records the body
 * with its escaped and high flags, and appendDecoded relies on that scan, so it does no bounds or
 * digit checks of its own. Reads work on a local position and move pos_ once the token is
 * complete. Containers are tracked by depth_, fresh_ and one bit per level instead of recursion,
 * and skipValue drives the other reads through that state.
 */
#include "json/cursor.h"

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
  return "value";
}

namespace {

const Error kEndOfInput("unexpected end of JSON input");

// Gives -1 for anything but a hexadecimal digit; scanEscapedString stops on that sign.
int hexValue(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at p, which a checked string guarantees.
unsigned hex4(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(hexValue(p[i]));
  return v;
}

// Without a high byte the run is ASCII and needs no UTF-8 check. The flag covers the whole string,
// so an ASCII run of a string with high bytes elsewhere is still checked.
void appendRun(std::string_view run, bool high, std::string& out) {
  if (!high || isValidUTF8(run)) {
    out.append(run);
  } else {
    out += toValidUTF8(run);
  }
}

}  // namespace

Error invalidCharacter(std::string_view text, size_t pos, std::string_view context) {
  if (pos >= text.size()) return kEndOfInput;
  size_t len;
  std::string shown;
  if (auto cp = decodeUTF8(text, pos, len); !cp) {
    shown = strf("'\\x%02x'", static_cast<unsigned char>(text[pos]));
  } else if (*cp == '\'') {
    shown = "'\\''";
  } else if (*cp == '"') {
    shown = "'\"'";
  } else {
    // The quoted form's own first and last characters are dropped, and single quotes go around the
    // rest.
    std::string q = quote(text.substr(pos, len));
    shown = "'" + q.substr(1, q.size() - 2) + "'";
  }
  return Error(strf("invalid character %s %s", shown, context));
}

void appendDecoded(const StringToken& s, std::string& out) {
  if (!s.escaped) return appendRun(s.body, s.high, out);
  const std::string_view b = s.body;
  // Start of the literal text not yet appended; it is flushed at each backslash and moved past
  // each escape.
  size_t run = 0;
  size_t i = 0;
  while (i < b.size()) {
    if (b[i] != '\\') {
      ++i;
      continue;
    }
    appendRun(b.substr(run, i - run), s.high, out);
    // The scan has accepted this escape, so a character follows the backslash, and four digits
    // follow a 'u'.
    const char e = b[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned v = hex4(b.data() + i);
        i += 4;
        char32_t cp = v;
        if (v >= 0xD800 && v <= 0xDBFF) {
          // A high surrogate counts only when a low one follows at once.
          unsigned lo = 0;
          if (i + 6 <= b.size() && b[i] == '\\' && b[i + 1] == 'u' &&
              (lo = hex4(b.data() + i + 2)) >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            // Only the high surrogate is replaced; i stays put, so an escape that follows is
            // decoded on its own.
            cp = 0xFFFD;
          }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          cp = 0xFFFD;
        }
        appendUTF8(out, cp);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out += e;
    }
    run = i;
  }
  appendRun(b.substr(run), s.high, out);
}

// Starts again from the opening quotation mark, and writes out and pos_ only after the closing one
// is found.
Status Cursor::scanEscapedString(StringToken& out) {
  size_t p = pos_ + 1;
  const size_t bodyStart = p;
  bool high = false, escaped = false;
  for (;;) {
    p += plainStringPrefix(s_.data() + p, s_.size() - p, high);
    if (p >= s_.size()) return kEndOfInput;
    const char c = s_[p];
    if (c == '"') break;
    if (c != '\\') return fault(p, "in string literal");  // a control byte
    escaped = true;
    if (++p >= s_.size()) return kEndOfInput;
    switch (s_[p]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++p;
        break;
      case 'u': {
        size_t d = p + 1;
        while (d < s_.size() && d < p + 5 && hexValue(s_[d]) >= 0) ++d;
        if (d < p + 5) return fault(d, "in \\u hexadecimal character escape");
        p = d;
        break;
      }
      default:
        return fault(p, "in string escape code");
    }
  }
  out.body = s_.substr(bodyStart, p - bodyStart);
  out.escaped = escaped;
  out.high = high;
  pos_ = p + 1;
  return std::nullopt;
}

Status Cursor::readNumber(std::string_view& out) {
  skipSpace();
  size_t p = pos_;
  if (at(p) == '-') ++p;
  if (p >= s_.size()) return kEndOfInput;
  // A leading zero ends the integer part: 01 reads as 0, and the 1 is left for the next read to
  // refuse.
  if (s_[p] == '0') {
    ++p;
  } else if (isDigit(s_[p])) {
    while (isDigit(at(p))) ++p;
  } else {
    // Without a minus sign p has not moved, so no value starts here; after one, the number itself
    // is malformed.
    return fault(p, p == pos_ ? "looking for beginning of value" : "in numeric literal");
  }
  if (at(p) == '.') {
    ++p;
    if (p >= s_.size()) return kEndOfInput;
    if (!isDigit(s_[p])) return fault(p, "after decimal point in numeric literal");
    while (isDigit(at(p))) ++p;
  }
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (p >= s_.size()) return kEndOfInput;
    if (!isDigit(s_[p])) return fault(p, "in exponent of numeric literal");
    while (isDigit(at(p))) ++p;
  }
  out = s_.substr(pos_, p - pos_);
  pos_ = p;
  return std::nullopt;
}

Status Cursor::literal(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    // Past the end at() gives a NUL, which differs from the word, so a cut-off "tru" reports the
    // end of input.
    if (at(pos_ + i) != word[i]) {
      return fault(pos_ + i, i == 0 ? "looking for beginning of value" : "in literal");
    }
  }
  pos_ += word.size();
  return std::nullopt;
}

Status Cursor::readBool(bool& out) {
  skipSpace();
  // Any byte but 't' is tried against "false", which also yields the message for a byte that
  // starts no value.
  const bool t = at(pos_) == 't';
  VESK_RETURN_IF_ERROR(literal(t ? "true" : "false"));
  out = t;
  return std::nullopt;
}

Status Cursor::readNull() {
  skipSpace();
  return literal("null");
}

Status Cursor::enter(char open) {
  skipSpace();
  if (at(pos_) != open) return fault(pos_, "looking for beginning of value");
  // Checked before depth_ grows: with maxDepth_ capped at kMaxDepth, this keeps setObject's index
  // inside kinds_.
  if (depth_ >= maxDepth_) return Error("exceeded max depth");
  ++pos_;
  ++depth_;
  setObject(depth_, open == '{');
  fresh_ = true;
  return std::nullopt;
}

Status Cursor::enterObject() {
  return enter('{');
}

Status Cursor::enterArray() {
  return enter('[');
}

Status Cursor::readRaw(std::string_view& out) {
  // Skipped here so that out begins at the value and not at the space before it.
  skipSpace();
  const size_t start = pos_;
  VESK_RETURN_IF_ERROR(skipValue());
  out = s_.substr(start, pos_ - start);
  return std::nullopt;
}

Status Cursor::skipValue() {
  const size_t start = pos_;
  // The value is complete once depth_ is back to this. For [1,{"a":2}] entered at 0, depth_ goes
  // 1, 2, 1, 0; a scalar never leaves 0.
  const int base = depth_;
  const bool fresh = fresh_;
  // Puts the cursor back where it began, even from deep inside nested containers. The kind bits
  // need no restoring: those of the enclosing levels were not touched, and deeper ones are set
  // again on entry.
  auto fail = [&](Error e) -> Status {
    pos_ = start;
    depth_ = base;
    fresh_ = fresh;
    return e;
  };
  StringToken scratch;
  for (;;) {
    // At a value.
    skipSpace();
    Status st;
    switch (at(pos_)) {
      case '{':
        st = enterObject();
        break;
      case '[':
        st = enterArray();
        break;
      case '"':
        st = readString(scratch);
        break;
      case 't':
      case 'f': {
        bool b;
        st = readBool(b);
        break;
      }
      case 'n':
        st = readNull();
        break;
      // Takes the end of the text and stray bytes too, for which readNumber gives the right
      // message.
      default: {
        std::string_view n;
        st = readNumber(n);
      }
    }
    if (st) return fail(*st);
    // Up to the next value still inside the one being skipped, or out of it.
    for (;;) {
      // Tested again after each close, since one closing bracket may also end the value that holds
      // it.
      if (depth_ == base) return std::nullopt;
      auto more = isObject(depth_) ? nextMember(scratch) : nextElement();
      if (!more) return fail(more.error());
      if (*more) break;
    }
  }
}

CheckedMembers::CheckedMembers(std::string_view object) : c_(object) {
  // A Status holds a value only on failure, hence the negation.
  VESK_CHECK(!c_.enterObject());
}

// The name and value are views into the object's text and last no longer than it does. Once this
// has returned false it must not be called again: the closed object offers no further member, and
// the check would stop the program.
bool CheckedMembers::next(StringToken& name, std::string_view& value) {
  auto more = c_.nextMember(name);
  VESK_CHECK(more.ok());
  if (!*more) return false;
  VESK_CHECK(!c_.readRaw(value));
  return true;
}

CheckedElements::CheckedElements(std::string_view array) : c_(array) {
  VESK_CHECK(!c_.enterArray());
}

bool CheckedElements::next(std::string_view& element) {
  auto more = c_.nextElement();
  VESK_CHECK(more.ok());
  if (!*more) return false;
  // Reading the element's text also moves the cursor past it, as the next nextElement call
  // requires.
  VESK_CHECK(!c_.readRaw(element));
  return true;
}

}  // namespace vesk::json
