#pragma once
// Text helpers shared by every reader and writer: formatting, quoting, UTF-8, white space,
// hexadecimal and base64.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesk {

using Bytes = std::vector<uint8_t>;

namespace fmt_detail {

// One argument of strf: a number, a character, or a text with its length. A C string keeps its
// pointer so that a precision ("%.*s", "%.64s") bounds how far it is read.
struct Arg {
  enum class Kind { None, Signed, Unsigned, Double, Char, Text, CString } kind = Kind::None;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string_view text;
  const char* cstr = nullptr;
};

template <typename T>
Arg toArg(const T& v) {
  Arg a;
  if constexpr (std::is_same_v<T, char>) {
    a.kind = Arg::Kind::Char;
    a.i = static_cast<unsigned char>(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = Arg::Kind::Signed;
    a.i = v;
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = Arg::Kind::Unsigned;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = Arg::Kind::Double;
    a.d = v;
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    a.kind = Arg::Kind::CString;
    a.cstr = v;
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "strf: unsupported argument");
    a.kind = Arg::Kind::Text;
    a.text = std::string_view(v);
  }
  return a;
}

std::string format(std::string_view fmt, const Arg* args, size_t n);

}  // namespace fmt_detail

// printf-style formatting into a std::string. Texts are taken with their length, so a NUL inside
// one is written like any other byte; "%s" accepts std::string, std::string_view and C strings.
// Conversions: d i u x X o c s f g e and %%, with the flags, width, precision ("*" too) and length
// modifiers of printf (the length modifiers are accepted and ignored: every argument keeps its
// own type).
template <typename... Args>
std::string strf(std::string_view fmt, const Args&... args) {
  const fmt_detail::Arg list[] = {fmt_detail::toArg(args)..., fmt_detail::Arg{}};
  return fmt_detail::format(fmt, list, sizeof...(Args));
}

// The %q form of a text: double quotes, backslash escapes for quote, backslash and the C escapes,
// \xNN for other control bytes, DEL and invalid UTF-8 bytes, \uNNNN (or \UNNNNNNNN) for
// non-printable code points, everything printable as it is.
std::string quote(std::string_view s);

// The text made safe to show on a terminal: C0 controls but TAB, DEL, C1 controls and the
// bidirectional embedding, override and isolate controls as \u and four lower-case hex digits,
// each byte that is not part of valid UTF-8 as \x and two; everything else as it is.
std::string terminalSafe(std::string_view s);

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets len to the bytes used; an
// invalid or truncated sequence, an overlong form or a surrogate gives nullopt with len 1.
std::optional<char32_t> decodeUTF8(std::string_view s, size_t i, size_t& len);
// Appends the UTF-8 encoding of a code point.
void appendUTF8(std::string& out, char32_t cp);
// True when every byte belongs to a valid UTF-8 sequence.
bool isValidUTF8(std::string_view s);
// Replaces each byte that is not part of a valid UTF-8 sequence by U+FFFD.
std::string toValidUTF8(std::string_view s);

// Unicode White_Space.
bool isUnicodeSpace(char32_t cp);
// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// Lowercase hexadecimal of bytes.
std::string hexEncode(const uint8_t* data, size_t n);
inline std::string hexEncode(const Bytes& b) {
  return hexEncode(b.data(), b.size());
}
// Hexadecimal of either letter case; nullopt for an odd length or a non-hex character.
std::optional<Bytes> hexDecode(std::string_view s);

// Standard base64 with padding.
std::string base64Encode(const uint8_t* data, size_t n);
inline std::string base64Encode(const Bytes& b) {
  return base64Encode(b.data(), b.size());
}
// Standard base64; padded requires "=" padding to a multiple of four, unpadded refuses "=".
// Line breaks (CR, LF) are ignored; unused trailing bits need not be zero.
std::optional<Bytes> base64Decode(std::string_view s, bool padded = true);

inline std::string_view asText(const Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes asBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace vesk
