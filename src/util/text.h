#pragma once
// Text helpers shared by every reader and writer: formatting, quoting, UTF-8, white space,
// hexadecimal and base64.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using Bytes = std::vector<uint8_t>;

// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The %q form of a text: double quotes, backslash escapes for quote, backslash and the C escapes,
// \xNN for other control bytes, DEL and invalid UTF-8 bytes, \uNNNN (or \UNNNNNNNN) for
// non-printable code points, everything printable as it is.
std::string quote(std::string_view s);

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
