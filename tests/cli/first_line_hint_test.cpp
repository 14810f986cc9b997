// Files that are something else than an export or a record sidecar: the error that the first
// line did not decode (or overflowed) says what the file looks like.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "util/text.h"

namespace vesk::testing {
namespace {

const std::string kSource = VESK_SOURCE_DIR;

std::string fixture(const std::string& relative) {
  std::string bytes = slurp(kSource + "/" + relative);
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

const std::string kPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAIVL40Zt5HSRFMkLhXy6ra7fP+ntqXtMAl5YOBpiB2xI=\n"
    "-----END PUBLIC KEY-----\n";

struct HintCase {
  std::string name;
  std::string content;
  std::string prefix;  // standard error starts with this (the decoder's own words follow)
  std::string hint;    // and ends with this and a newline
};

TEST(FirstLineHint, ExportThatIsSomethingElse) {
  const std::string header = "veskverify: first line is not an export header: ";
  const std::string tooLong = "veskverify: read export: line too long";
  const HintCase cases[] = {
      {"gzip", fixture("tests/data/compressed/export.jsonl.gz"), header,
       " (the file looks gzip-compressed; decompress it first, for example"
       " --export <(zcat FILE))"},
      {"zstd", fixture("tests/data/compressed/export.jsonl.zst"), header,
       " (the file looks zstd-compressed; decompress it first, for example"
       " --export <(zstdcat FILE))"},
      {"xz", fixture("tests/data/compressed/export.jsonl.xz"), header,
       " (the file looks xz-compressed; decompress it first, for example"
       " --export <(xzcat FILE))"},
      {"bzip2", fixture("tests/data/compressed/export.jsonl.bz2"), header,
       " (the file looks bzip2-compressed; decompress it first, for example"
       " --export <(bzcat FILE))"},
      {"byte-order mark", "\xef\xbb\xbf" + fixture("examples/export.jsonl"), header,
       " (the file starts with a UTF-8 byte-order mark; remove it)"},
      {"PEM public key", kPem, header, " (the file looks like a PEM file, not an export)"},
      {"PEM without line breaks beyond a line's bound",
       "-----BEGIN PUBLIC KEY-----" + std::string(4 * 1024 * 1024, 'A'), tooLong,
       " (the file looks like a PEM file, not an export)"},
      {"hexadecimal key file", fixture("examples/log.pub"), header,
       " (the file looks like a public key file, not an export)"},
      {"base64 key file", "IVL40Zt5HSRFMkLhXy6rbLfP+ntqXtMAl5YOBpiB2xI=\n", header,
       " (the file looks like a public key file, not an export)"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("export.jsonl", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--pubkey", kSource + "/examples/log.pub"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.hint + "\n")) << r.err;
  }
}

TEST(FirstLineHint, ExportThatIsNotJSONButNothingKnownGetsNoHint) {
  const std::string cases[] = {"hello\n", std::string(4 * 1024 * 1024, '['),
                               // 62 hexadecimal digits: too short for a key
                               std::string(62, 'a') + "\n", "BZh and then some text\n"};
  ScratchDir dir;
  for (const auto& content : cases) {
    SCOPED_TRACE(content.substr(0, 20));
    dir.write("export.jsonl", content);
    auto r = runVesk({"--export", "export.jsonl"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(" (the file"), std::string::npos) << r.err;
  }
}

TEST(FirstLineHint, HeaderErrorsAfterDecodingKeepTheirText) {
  ScratchDir dir;
  dir.write("export.jsonl", R"({"schema":"vesk.export/v3"})"
                            "\n");
  auto r = runVesk({"--export", "export.jsonl"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "veskverify: first line is not an export header: missing string field\n");
}

TEST(FirstLineHint, SidecarThatIsSomethingElse) {
  // Records mode reports the sidecar's error in its JSON line, where ">" is written \u003e.
  const std::string line1 = "sidecar line 1: ";
  const HintCase cases[] = {
      {"gzip", fixture("tests/data/compressed/records.jsonl.gz"), line1,
       " (the file looks gzip-compressed; decompress it first, for example"
       " zcat FILE > records.jsonl)"},
      {"zstd", fixture("tests/data/compressed/records.jsonl.zst"), line1,
       " (the file looks zstd-compressed; decompress it first, for example"
       " zstdcat FILE > records.jsonl)"},
      {"byte-order mark", "\xef\xbb\xbf" + fixture("examples/records/records.jsonl"), line1,
       " (the file starts with a UTF-8 byte-order mark; remove it)"},
      {"PEM public key", kPem, line1, " (the file looks like a PEM file, not a record sidecar)"},
      {"hexadecimal key file", fixture("examples/log.pub"), line1,
       " (the file looks like a public key file, not a record sidecar)"},
  };
  ScratchDir dir;
  dir.write("export.jsonl", fixture("examples/records/export.jsonl"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("records.jsonl", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--records", "records.jsonl", "--pubkey",
                      kSource + "/examples/log.pub", "--witness-trust",
                      kSource + "/examples/witness-trust.json"},
                     dir);
    EXPECT_EQ(r.status, 1);
    std::string hint = c.hint;
    if (auto gt = hint.find('>'); gt != std::string::npos) hint.replace(gt, 1, "\\u003e");
    const size_t at = r.out.find(c.prefix);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(hint + "\"", at), std::string::npos) << r.out;
  }
}

// A key file in another form than the bare key is refused as before, with a hint behind the
// message; both commands read it the same way. A file in no known form keeps the bare message.
TEST(PublicKeyHint, KeyFileInAnotherForm) {
  const std::string notKey = "verifier: not a 32-byte hex or base64 Ed25519 public key";
  const std::string pemHint =
      " (the file looks like a PEM file; write the bare key of a PEM public key with"
      " openssl pkey -pubin -in FILE -outform DER | tail -c 32 | xxd -p -c 64)";
  auto der = [](std::string_view base64) {
    const Bytes bytes = base64Decode(base64).value();
    return std::string(bytes.begin(), bytes.end());
  };
  // The example's public key, and an unrelated private key, in DER.
  const std::string derPublic = der("MCowBQYDK2VwAyEAIVL40Zt5HSRFMkLhXy6ra7fP+ntqXtMAl5YOBpiB2xI=");
  const std::string derPrivate =
      der("MC4CAQAwBQYDK2VwBCIEIO/omtM5w2LY0MpBRqbWGta24U9zq5ILpC5mHOuq7Weh");
  const struct {
    std::string name, content, hint;
  } cases[] = {
      {"PEM public key", kPem, pemHint},
      {"PEM public key after blank lines", "\n\n" + kPem, pemHint},
      {"PEM certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       pemHint},
      {"PEM private key",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VwBCIEIO/omtM5w2LY0MpBRqbWGta24U9zq5ILpC5mHOuq7Weh\n"
       "-----END PRIVATE KEY-----\n",
       " (the file looks like a PEM private key; write the bare public key with"
       " openssl pkey -in FILE -pubout -outform DER | tail -c 32 | xxd -p -c 64)"},
      {"DER public key", derPublic,
       " (the file looks like a DER public key; the bare key is its last 32 bytes:"
       " tail -c 32 FILE | xxd -p -c 64)"},
      {"DER private key", derPrivate,
       " (the file looks like DER, not a bare Ed25519 public key in hexadecimal or base64)"},
      {"JSON web key",
       R"({"kty":"OKP","crv":"Ed25519","x":"IVL40Zt5HSRFMkLhXy6ra7fP-ntqXtMAl5YOBpiB2xI"})"
       "\n",
       " (the file looks like JSON; the key file holds the bare key alone, 64 hexadecimal"
       " digits or base64)"},
      {"JSON string", "\"" + fixture("examples/log.pub").substr(0, 64) + "\"\n",
       " (the file looks like JSON; the key file holds the bare key alone, 64 hexadecimal"
       " digits or base64)"},
      {"DER prefix with a wrong length", derPublic.substr(0, 40), ""},
      {"text", "hello\n", ""},
      {"31 bytes in hexadecimal", std::string(62, 'a') + "\n", ""},
  };
  ScratchDir dir;
  dir.write("export.jsonl", fixture("examples/export.jsonl"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("key", c.content);
    auto r = runVesk({"--export", "export.jsonl", "--pubkey", "key"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "veskverify: " + notKey + c.hint + "\n");
    auto audit = runVeskaudit(
        {"continuity", "--earlier", "export.jsonl", "--later", "export.jsonl", "--pubkey", "key"},
        dir.path().string());
    EXPECT_EQ(audit.status, 2);
    EXPECT_EQ(audit.err, "veskaudit: " + notKey + c.hint + "\n");
  }
}

}  // namespace
}  // namespace vesk::testing
