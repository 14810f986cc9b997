#include "util/file_hint.h"

#include <array>

#include "util/text.h"

namespace vesk {

namespace {

struct Compressor {
  std::string_view magic;
  std::string_view name;
  std::string_view decompress;
};

// The bzip2 magic is "BZh" and a block size digit, so that a text starting "BZh" is not taken
// for one.
bool isBzip2(std::string_view head) {
  return head.size() >= 4 && head.substr(0, 3) == "BZh" && head[3] >= '1' && head[3] <= '9';
}

// A whole file that is one line holding 32 bytes in hexadecimal or base64: a public key.
bool isKeyFile(std::string_view head) {
  std::string_view text = trimSpace(head);
  if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) return false;
  if (text.size() == 64) {
    auto key = hexDecode(text);
    if (key && key->size() == 32) return true;
  }
  auto key = base64Decode(text, text.back() == '=');
  return key && key->size() == 32;
}

}  // namespace

std::string firstLineHint(std::string_view head, bool sidecar) {
  using namespace std::string_view_literals;
  static constexpr std::array<Compressor, 3> kCompressors{{
      {"\x1f\x8b"sv, "gzip", "zcat"},
      {"\x28\xb5\x2f\xfd"sv, "zstd", "zstdcat"},
      {"\xfd\x37\x7a\x58\x5a\x00"sv, "xz", "xzcat"},
  }};
  auto compressed = [&](std::string_view name, std::string_view tool) {
    if (sidecar) {
      // The sidecar is read only from a regular file, so it is decompressed into one.
      return strf(
          " (the file looks %s-compressed; decompress it first, for example %s FILE >"
          " records.jsonl)",
          name, tool);
    }
    return strf(
        " (the file looks %s-compressed; decompress it first, for example --export <(%s"
        " FILE))",
        name, tool);
  };
  for (const Compressor& c : kCompressors) {
    if (head.substr(0, c.magic.size()) == c.magic) return compressed(c.name, c.decompress);
  }
  if (isBzip2(head)) return compressed("bzip2", "bzcat");
  if (head.substr(0, 3) == "\xef\xbb\xbf")
    return " (the file starts with a UTF-8 byte-order mark; remove it)";
  const std::string_view what = sidecar ? "a record sidecar" : "an export";
  if (head.substr(0, 10) == "-----BEGIN")
    return strf(" (the file looks like a PEM file, not %s)", what);
  if (isKeyFile(head)) return strf(" (the file looks like a public key file, not %s)", what);
  return "";
}

}  // namespace vesk
