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

// A DER SEQUENCE that spans the whole content: its length octets (short form, or long form in
// one or two octets) give exactly the bytes that follow them.
bool isDerSequence(std::string_view content) {
  if (content.size() < 2 || static_cast<unsigned char>(content[0]) != 0x30) return false;
  const auto len = static_cast<unsigned char>(content[1]);
  if (len < 0x80) return content.size() == 2 + size_t{len};
  const size_t octets = len & 0x7f;
  if (octets < 1 || octets > 2 || content.size() < 2 + octets) return false;
  size_t body = 0;
  for (size_t i = 0; i < octets; ++i)
    body = body * 256 + static_cast<unsigned char>(content[2 + i]);
  return content.size() == 2 + octets + body;
}

}  // namespace

std::string publicKeyHint(std::string_view content) {
  const std::string_view text = trimSpace(content);
  if (text.starts_with("-----BEGIN PRIVATE KEY-----")) {
    return " (the file looks like a PEM private key; write the bare public key with"
           " openssl pkey -in FILE -pubout -outform DER | tail -c 32 | xxd -p -c 64)";
  }
  if (text.starts_with("-----BEGIN")) {
    return " (the file looks like a PEM file; write the bare key of a PEM public key with"
           " openssl pkey -pubin -in FILE -outform DER | tail -c 32 | xxd -p -c 64)";
  }
  if (isDerSequence(content)) {
    // An Ed25519 SubjectPublicKeyInfo is this fixed prefix and the 32 key bytes; the last bytes
    // of any other structure (a private key among them) are not to be given as a public key.
    constexpr std::string_view kEd25519Spki("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    if (content.size() == kEd25519Spki.size() + 32 && content.starts_with(kEd25519Spki)) {
      return " (the file looks like a DER public key; the bare key is its last 32 bytes:"
             " tail -c 32 FILE | xxd -p -c 64)";
    }
    return " (the file looks like DER, not a bare Ed25519 public key in hexadecimal or base64)";
  }
  if (text.starts_with('{') || text.starts_with('[') || text.starts_with('"')) {
    return " (the file looks like JSON; the key file holds the bare key alone, 64 hexadecimal"
           " digits or base64)";
  }
  return "";
}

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
