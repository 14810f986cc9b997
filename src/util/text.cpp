/*
 * Formats printf-style patterns from an array of typed arguments, and converts text between raw
 * bytes, UTF-8, escaped display forms, hexadecimal and base64. The formatter walks its pattern
 * once, draws arguments in order and writes a "%!" marker into the result where an argument is
 * lacking or of the wrong kind, so one bad conversion does not lose the rest. The functions that
 * walk UTF-8 share one decoder, which reports a length with its result, 1 for a bad byte, so their
 * loops move on through malformed input. The hexadecimal and base64 decoders give nullopt for bad
 * input, not a partial result. No state is kept between calls.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk {

namespace fmt_detail {

namespace {

// Appends text padded to width: blanks on the left, or on the right with the "-" flag.
void appendPadded(std::string& out, std::string_view text, int width, bool left) {
  // The sign is tested before the cast, because a width of -1 (none given) would turn into a huge
  // size_t. Width counts bytes: 5 with "abc" gives a pad of 2.
  const size_t pad = width > 0 && static_cast<size_t>(width) > text.size()
                         ? static_cast<size_t>(width) - text.size()
                         : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// Appends one numeric conversion through snprintf, with the argument widened to its own kind.
template <typename T>
void appendNumber(std::string& out, const std::string& pattern, T value) {
  char small[64];
  // snprintf returns the length the whole text needs, even when it cuts it. A result of 64 does
  // not fit here, since the closing NUL takes one byte.
  int n = std::snprintf(small, sizeof small, pattern.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  // The extra byte holds the NUL that snprintf writes; the append below leaves it out.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

bool isIntegerKind(Arg::Kind k) {
  return k == Arg::Kind::Signed || k == Arg::Kind::Unsigned || k == Arg::Kind::Char;
}

}  // namespace

// Parses each conversion into flags, width and precision, then rebuilds a pattern for snprintf
// with the length modifier that fits the stored value. For example "%-5d" with 42 becomes "%-5lld"
// and gives 42 followed by three blanks.
std::string format(std::string_view fmt, const Arg* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 16 * n);
  size_t next = 0;
  // Hands out arguments from left to right, then null once n are used. A "*" draws from the same
  // sequence before the value it applies to, so "%*d" takes two.
  auto take = [&]() -> const Arg* { return next < n ? &args[next++] : nullptr; };
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Tested before any parsing, so "%%" uses up no argument.
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    std::string flags;
    size_t j = i + 1;
    while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) {
      flags.push_back(fmt[j++]);
    }
    // -1 stands for "not given", which has to stay distinct from an explicit 0.
    int width = -1;
    if (j < fmt.size() && fmt[j] == '*') {
      const Arg* a = take();
      width = a && isIntegerKind(a->kind) ? static_cast<int>(a->i) : 0;
      // A negative "*" width means left-aligned, as in printf: -6 becomes the "-" flag and width
      // 6.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++j;
    } else {
      for (; j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9'; ++j) {
        // max lifts the initial -1 to 0 at the first digit: "12" gives 1, then 12. A leading zero
        // never gets here, as the flag loop has taken it.
        width = std::max(width, 0) * 10 + (fmt[j] - '0');
      }
    }
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      // A dot with no digits means precision 0, so "%.f" of 2.7 gives "3". A negative "*"
      // precision stays negative and then counts as not given.
      precision = 0;
      if (j < fmt.size() && fmt[j] == '*') {
        const Arg* a = take();
        precision = a && isIntegerKind(a->kind) ? static_cast<int>(a->i) : 0;
        ++j;
      } else {
        for (; j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9'; ++j) {
          precision = precision * 10 + (fmt[j] - '0');
        }
      }
    }
    while (j < fmt.size() && std::string_view("hlLqjzt").find(fmt[j]) != std::string_view::npos) {
      ++j;
    }
    // The pattern ended inside a conversion: "50%" gives "50%!(NOVERB)".
    if (j >= fmt.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    const char conv = fmt[j];
    // Moving i here makes the outer loop resume after the conversion character on each path below,
    // the error markers included.
    i = j;
    const Arg* a = take();
    if (!a) {
      out.append("%!").push_back(conv);
      out.append("(MISSING)");
      continue;
    }
    const bool left = flags.find('-') != std::string::npos;
    // Used by the numeric conversions only; %s and %c pad by hand from width and left, because a
    // text may hold NUL bytes or lack a terminator.
    std::string pattern = "%" + flags;
    if (width >= 0) pattern += std::to_string(width);
    if (precision >= 0) pattern += "." + std::to_string(precision);
    switch (conv) {
      case 's': {
        std::string_view text;
        if (a->kind == Arg::Kind::Text) {
          text = a->text;
        } else if (a->kind == Arg::Kind::CString) {
          // A precision bounds how far the C string is read, as printf does.
          text = a->cstr == nullptr ? std::string_view("(null)")
                 : precision >= 0
                     ? std::string_view(a->cstr, ::strnlen(a->cstr, static_cast<size_t>(precision)))
                     : std::string_view(a->cstr);
        } else {
          out.append("%!s(BADTYPE)");
          break;
        }
        // Precision counts bytes, so the cut can fall inside a multi-byte character. The null
        // placeholder is cut too: "%.3s" leaves "(nu".
        if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
          text = text.substr(0, static_cast<size_t>(precision));
        }
        appendPadded(out, text, width, left);
        break;
      }
      case 'c':
        if (!isIntegerKind(a->kind)) {
          out.append("%!c(BADTYPE)");
          break;
        }
        // Only the low byte is kept: 321 is 0x141 and gives "A".
        appendPadded(out,
                     std::string(1, static_cast<char>(a->kind == Arg::Kind::Unsigned
                                                          ? a->u
                                                          : static_cast<unsigned long long>(a->i))),
                     width, left);
        break;
      case 'd':
      case 'i':
        if (!isIntegerKind(a->kind)) {
          out.append("%!d(BADTYPE)");
          break;
        }
        // The argument's type decides the sign, not the letter: an unsigned 4294967295 under "%d"
        // prints as 4294967295, not -1.
        if (a->kind == Arg::Kind::Unsigned) {
          appendNumber(out, pattern + "llu", a->u);
        } else {
          appendNumber(out, pattern + "lld", a->i);
        }
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (!isIntegerKind(a->kind)) {
          out.append("%!").push_back(conv);
          out.append("(BADTYPE)");
          break;
        }
        // A signed value was widened to 64 bits before this cast, so an int of -1 under "%x" gives
        // sixteen f digits, not eight.
        appendNumber(out, pattern + "ll" + conv,
                     a->kind == Arg::Kind::Unsigned ? a->u : static_cast<unsigned long long>(a->i));
        break;
      case 'f':
      case 'g':
      case 'e':
        if (a->kind != Arg::Kind::Double) {
          out.append("%!").push_back(conv);
          out.append("(BADTYPE)");
          break;
        }
        appendNumber(out, pattern + conv, a->d);
        break;
      default:
        // The argument has already been taken, so the conversions that follow still match theirs.
        out.append("%!").push_back(conv);
        out.append("(BADVERB)");
    }
  }
  return out;
}

}  // namespace fmt_detail

// A backslash in the input is copied as it is, so the result is for display and cannot be turned
// back reliably into the original.
std::string terminalSafe(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    auto cp = decodeUTF8(s, i, len);
    if (!cp) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else if ((*cp < 0x20 && *cp != '\t') || (*cp >= 0x7F && *cp <= 0x9F) ||
               (*cp >= 0x202A && *cp <= 0x202E) || (*cp >= 0x2066 && *cp <= 0x2069)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(*cp >> shift) & 15];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The caller must pass i below s.size(), as the first byte is read unchecked.
std::optional<char32_t> decodeUTF8(std::string_view s, size_t i, size_t& len) {
  // Set before any check, so that each early return leaves the caller a step of one byte.
  len = 1;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, 0x80 to 0xBF are continuation bytes, and a lead
  // above 0xF4 would pass 0x10FFFF; they all fall to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + need >= s.size()) return std::nullopt;
  for (size_t k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches the overlong forms that the lead byte alone does not show: E0 80 AF decodes to
  // 0x2F, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  len = need + 1;
  return cp;
}

// Expects a valid code point, since none is refused here: a surrogate would come out as three
// bytes that decodeUTF8 rejects.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // A shortcut for ASCII; the decoder would give the same answer.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (!decodeUTF8(s, i, len)) return false;
    i += len;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (decodeUTF8(s, i, len)) {
      out.append(s.substr(i, len));
    } else {
      // U+FFFD in UTF-8, once for each bad byte: a sequence cut short after E2 82 gives two of
      // them.
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One forward pass: end moves past each character that is not a space, so trailing space is simply
// what lies beyond it. For " a b " start is 1 and end is 4, giving "a b". An invalid byte counts
// as text. The result points into s and lives no longer than its storage.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  size_t end = 0;
  bool leading = true;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    auto cp = decodeUTF8(s, i, len);
    bool space = cp && isUnicodeSpace(*cp);
    if (leading && space) {
      start = i + len;
    } else if (!space) {
      leading = false;
      end = i + len;
    }
    i += len;
  }
  // Empty or all white space: an empty view at the end of s.
  if (leading) return s.substr(s.size(), 0);
  return s.substr(start, end - start);
}

namespace {

// Code points that the %q form escapes although they are valid: controls, separators other than
// the ASCII space, format characters, private use and non-characters.
bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;
  if (c == 0xAD || c == 0x1680 || c == 0x061C || c == 0x180E) return false;
  if (c >= 0x2000 && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202F) return false;
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The last two code points of every plane, such as 0xFFFF and 0x1FFFE, are non-characters.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  if (c >= 0xE0000) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    auto cp = decodeUTF8(s, i, len);
    if (!cp) {
      out += strf("\\x%02x", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    char32_t c = *cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(c)) {
          // Copies the source bytes, so printable text needs no encoding again.
          out.append(s.substr(i, len));
        } else if (c < 0x20 || c == 0x7F) {
          out += strf("\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
          out += strf("\\u%04x", static_cast<unsigned>(c));
        } else {
          out += strf("\\U%08x", static_cast<unsigned>(c));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string hexEncode(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// "=" gives -1 like any other foreign character, which is how base64Decode refuses padding inside
// the body or in unpadded text.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::optional<Bytes> hexDecode(std::string_view s) {
  // An empty text passes this test and decodes to empty Bytes, not to nullopt.
  if (s.size() % 2 != 0) return std::nullopt;
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(s[2 * i]);
    int lo = hexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(const uint8_t* data, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, read as four six-bit indexes: "Man" is 0x4D616E and gives "TWFu".
    // The top index needs no mask.
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left over fills two characters, the low four bits of the second being zero: "M" gives
  // "TQ==".
  if (n - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view in, bool padded) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    // Line breaks go first, so that the length checks count only real characters.
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  // At most two "=" are counted; a third stays in the body and is refused there.
  size_t pad = 0;
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  } else if (s.size() % 4 == 1) {
    return std::nullopt;
  }
  size_t body = s.size() - pad;
  Bytes out;
  out.reserve(body * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    int v = b64Value(s[i]);
    if (v < 0) return std::nullopt;
    // Old bits run off the top of acc without harm, as only the lowest bits are read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "TQ==", T is 19 and Q is 16: acc is 1232 with 12 bits, and 1232 >> 4 is 77, "M". The
      // four bits left over are dropped.
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // A final group of one character cannot carry a byte.
  if (body % 4 == 1) return std::nullopt;
  if (padded && pad > 0 && (body % 4) + pad != 4) return std::nullopt;
  return out;
}

}  // namespace vesk
