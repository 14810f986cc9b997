// The trust inputs: public key file, TSA roots bundle and witness trust file.
#include "intake/trust.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>

#include "cli/command.h"
#include "util/text.h"

namespace vesk::testing {
namespace {

// A fresh Ed25519 key pair.
EVP_PKEY* newKey() {
  // The context only carries the settings for key generation and is freed here. The key itself
  // passes to the caller, who must release it with EVP_PKEY_free, as Material does in its
  // destructor.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // It must start as null: EVP_PKEY_keygen allocates a new key when the pointer it is given holds
  // null, and would otherwise write into the object already there.
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// Takes over the BIO and frees it, so a caller hands over a memory BIO as its last use of it and
// gets back a string of its own.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The call hands out a pointer into the BIO's own buffer together with the length. The bytes are
  // not zero-terminated, so the string is built from both values, and it must be built before
  // BIO_free takes the buffer away.
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

// A self-signed certificate in PEM, made with OpenSSL.
std::string selfSignedPEM(const char* commonName, EVP_PKEY* key) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 stands for X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Both times are offsets in seconds from now: the certificate is valid from this moment for one
  // hour, so no fixed date in the test can expire.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  // This points at the name inside the certificate, so the entry added below changes the
  // certificate directly, and the name must not be freed on its own.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Using the subject as the issuer too, and signing below with the key whose public half is set
  // here, is what makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the fields set above; a later change would
  // leave it invalid. The digest is null because Ed25519 hashes as part of its own scheme and
  // OpenSSL refuses a separate digest for it.
  X509_sign(cert, key, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  // The PEM text is already in the BIO, so the certificate can go. The key still belongs to the
  // caller, who uses it for further certificates.
  X509_free(cert);
  return bioText(bio);
}

// With no cipher and no passphrase the key is written unencrypted, which gives a well-formed PEM
// block that is not a certificate. The bundle tests need such a block to show that other types are
// passed over.
std::string privateKeyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

// Key material for one test. Members are initialised in the order they are declared, so the key
// must stay first: the three strings below are made from it. The two certificates share that key
// and differ in their common name, so they are two distinct roots.
struct Material {
  EVP_PKEY* key = newKey();
  std::string cert = selfSignedPEM("Test TSA Root A", key);
  std::string cert2 = selfSignedPEM("Test TSA Root B", key);
  std::string privateKey = privateKeyPEM(key);
  ~Material() { EVP_PKEY_free(key); }
};

size_t rootCount(const CertPool& pool) {
  return loadAllRoots(pool);
}

// The body of a PEM block with its BEGIN and END lines replaced.
std::string relabel(const std::string& pem, const std::string& type) {
  // The first line of the PEM text, whatever its label, ends at the first newline, and the body
  // runs from there to the last END marker. Both new lines get the same type, so the block is
  // still properly closed and only its type can cause a refusal.
  size_t bodyStart = pem.find('\n') + 1;
  size_t bodyEnd = pem.rfind("-----END");
  return "-----BEGIN " + type + "-----\n" + pem.substr(bodyStart, bodyEnd - bodyStart) +
         "-----END " + type + "-----\n";
}

// A public key of 32 bytes as 64 hex digits, 40 on the first line and 24 on the second. It stays
// in lower case because the tests compare it, as text, with what hexEncode gives for the parsed
// keys.
const std::string kHexKey =
    "d1c49e1a9678669b2deb26955e525157ef805089"
    "2f0523497a03d3ca856e6ed9";

// Two refusals are kept apart: a bundle of nothing but white space, a no-break space included, is
// empty, while one with other content but no usable certificate contains no certificates. Blocks
// that do not count are skipped rather than failing the bundle, so a private key or an undecodable
// block ahead of a good certificate still gives one root.
TEST(TSARoots, BundleShapes) {
  Material m;
  struct Case {
    std::string name, pem;
    size_t roots;  // 0: refused
    std::string err;
  } cases[] = {
      {"empty", "", 0, "verifier: TSA roots PEM is empty"},
      {"blank", " \n\t\r\n\u00a0", 0, "verifier: TSA roots PEM is empty"},
      {"garbage", "hello, roots", 0, "verifier: TSA roots PEM contains no certificates"},
      {"key only", m.privateKey, 0, "verifier: TSA roots PEM contains no certificates"},
      {"unparsable certificate",
       "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n", 0,
       "verifier: TSA roots PEM contains no certificates"},
      {"other type", relabel(m.cert, "TRUSTED CERTIFICATE"), 0,
       "verifier: TSA roots PEM contains no certificates"},
      {"with headers",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\n" +
           m.cert.substr(m.cert.find('\n') + 1),
       0, "verifier: TSA roots PEM contains no certificates"},
      {"private key then certificate", m.privateKey + m.cert, 1, ""},
      {"text between blocks", "roots:\n" + m.cert + "more text\n" + m.cert2, 2, ""},
      {"bad block then good",
       "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n" + m.cert, 1, ""},
      {"CRLF",
       [&] {
         // Puts a carriage return before each newline of the certificate, so "A\nB\n" becomes
         // "A\r\nB\r\n". The lambda is called on the spot while the table is built, with m still
         // in scope.
         std::string s;
         for (char c : m.cert) {
           if (c == '\n') s += '\r';
           s += c;
         }
         return s;
       }(),
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = ParseTSARootsPEM(c.pem);
    // Zero roots marks a refusal, so a new case that expects one must also give its message. For
    // accepted cases the message is not looked at and only the count is compared.
    if (c.roots == 0) {
      ASSERT_FALSE(pool.ok());
      EXPECT_EQ(pool.error().message(), c.err);
    } else {
      ASSERT_TRUE(pool.ok()) << pool.error().message();
      EXPECT_EQ(rootCount(*pool), c.roots);
    }
  }
}

// Which blocks of a bundle count: a BEGIN line opens a block that the first END line of its type
// closes; a block whose body does not decode is skipped and the search goes on from the line
// after its BEGIN line, so a block nested in it is found.
TEST(TSARoots, BlockBoundaries) {
  Material m;
  // These are references into m, which therefore has to outlive the case table built from them.
  const std::string& a = m.cert;
  const std::string& b = m.cert2;
  // Cuts off the BEGIN and END lines, so that a case can put the encoded lines between other
  // markers. For example, begin + body(b) + a opens an outer block whose first END line is that of
  // a. Its body then holds a BEGIN line and does not decode, and the search goes on to find a
  // alone: one root.
  auto body = [](const std::string& pem) {
    size_t from = pem.find('\n') + 1;
    return pem.substr(from, pem.rfind("-----END") - from);
  };
  // Builds the long inputs. With 20000 lines of 18 bytes, a parser that searched the rest of the
  // text anew from each BEGIN line would pass over some 3.6 billion bytes. The test checks the
  // result, not the time taken.
  auto repeat = [](const std::string& line, size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out += line;
    return out;
  };
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string end = "-----END CERTIFICATE-----\n";
  // A line such as "-----BEGIN X: y-----" directly after a BEGIN line counts as a header because
  // of its colon, and a certificate block with headers gives no root. So that block alone is
  // refused, and with b after it the count is 1. The count is of distinct certificates: a + a
  // gives 1, a + b gives 2.
  struct Case {
    std::string name, pem;
    size_t roots;  // 0: refused for want of certificates
  } cases[] = {
      {"two certificates", a + b, 2},
      {"the same certificate twice", a + a, 1},
      {"a BEGIN line without END between two certificates", a + begin + b, 2},
      {"a BEGIN line without END before a certificate", begin + a, 1},
      {"a block of another type around a certificate",
       "-----BEGIN X-----\n" + a + "-----END X-----\n", 1},
      {"an outer certificate block around a certificate", begin + body(b) + a, 1},
      {"many BEGIN lines of another type without END, then a certificate",
       repeat("-----BEGIN A-----\n", 20000) + a, 1},
      {"many certificate BEGIN lines sharing one END", repeat(begin, 20000) + a, 1},
      {"BEGIN lines as each other's headers over a body that does not decode",
       repeat("-----BEGIN X: y-----\n", 2000) + "QUJD\nQQ\n-----END X: y-----\n" + a, 1},
      {"a BEGIN line among the headers of a certificate block",
       begin + "-----BEGIN X: y-----\n" + body(a) + end, 0},
      {"a BEGIN line among the headers of a certificate block, then a certificate",
       begin + "-----BEGIN X: y-----\n" + body(a) + end + b, 1},
      {"an END line with trailing blanks", begin + body(a) + "-----END CERTIFICATE----- \t\r\n", 1},
      {"an indented END line closes nothing", begin + body(a) + " " + end, 0},
      {"an indented END line, then a certificate", begin + body(a) + " " + end + b, 1},
      {"a BEGIN line that does not start its line", "x" + a, 0},
      {"a BEGIN line that does not start its line, then a certificate", "x" + a + b, 1},
      {"an empty block, then a certificate", begin + end + a, 1},
      {"the last line without newline", a.substr(0, a.size() - 1), 1},
      {"the END line missing at the end of the text", a.substr(0, a.rfind("-----END")), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = ParseTSARootsPEM(c.pem);
    if (c.roots == 0) {
      ASSERT_FALSE(pool.ok());
      // One message serves all refusals here, since each of these texts has content and so none
      // falls under the empty bundle's message.
      EXPECT_EQ(pool.error().message(), "verifier: TSA roots PEM contains no certificates");
    } else {
      ASSERT_TRUE(pool.ok()) << pool.error().message();
      EXPECT_EQ(rootCount(*pool), c.roots);
    }
  }
}

// Leaving the option out is not an error: an empty path succeeds with a null pool, so callers have
// to test the pointer before using it. A named file that is empty is refused instead, as the
// command line test below shows.
TEST(TSARoots, EmptyPathGivesNoPool) {
  auto pool = loadTSARoots("");
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(*pool, nullptr);
}

TEST(WitnessTrust, Shapes) {
  // The same 32 bytes as kHexKey in the other accepted spelling, so one expected hex value serves
  // for each accepted key.
  const std::string b64Key = base64Encode(*hexDecode(kHexKey));
  // Well-formed base64 of 31 bytes, one short of a key, so the length alone is what gets it
  // refused.
  const std::string b64Short = base64Encode(Bytes(31, 7));
  // A top-level null is treated like an empty object, while a null as a member's value is refused
  // as a bad key, not as a value of the wrong kind. Padding is judged on the decoded identifier,
  // so the escapes for a tab and a no-break space count. When an identifier is repeated the last
  // value decides: bad then good is accepted with one key, good then bad is refused.
  struct Case {
    std::string content;
    std::string err;  // empty: accepted; ending in ": " a prefix
    size_t keys = 0;
  } cases[] = {
      {"{}", "witness trust file names no trusted keys"},
      {"null", "witness trust file names no trusted keys"},
      {"[]", "witness trust must be a JSON object mapping witness IDs to public keys: "},
      {"\"w\"", "witness trust must be a JSON object mapping witness IDs to public keys: "},
      {"", "witness trust must be a JSON object mapping witness IDs to public keys: "},
      {R"({"w": 5})", "witness trust must be a JSON object mapping witness IDs to public keys: "},
      {R"({"w": ")" + kHexKey + R"("} {})",
       "witness trust must be a JSON object mapping witness IDs to public keys: "},
      {R"({" w": ")" + kHexKey + R"("})", "witness trust contains an empty or padded witness ID"},
      {R"({"w\t": ")" + kHexKey + R"("})", "witness trust contains an empty or padded witness ID"},
      {R"({"w\u00a0": ")" + kHexKey + R"("})",
       "witness trust contains an empty or padded witness ID"},
      {R"({"": ")" + kHexKey + R"("})", "witness trust contains an empty or padded witness ID"},
      {R"({"witness-a": ")" + b64Short + R"("})",
       "witness trust key for \"witness-a\": verifier: not a 32-byte hex or base64 Ed25519 "
       "public key"},
      {R"({"w": null})",
       "witness trust key for \"w\": verifier: not a 32-byte hex or base64 Ed25519 public key"},
      {R"({"w": ")" + kHexKey + R"(", "w": "bad"})",
       "witness trust key for \"w\": verifier: not a 32-byte hex or base64 Ed25519 public key"},
      {R"({"w": "bad", "w": ")" + kHexKey + R"("})", "", 1},
      {R"({"witness-a": "ed25519:)" + kHexKey + R"(", "witness-b": ")" + b64Key + R"("})", "", 2},
      {"null\n", "witness trust file names no trusted keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto keys = parseWitnessTrust(c.content);
    if (c.err.empty()) {
      ASSERT_TRUE(keys.ok()) << keys.error().message();
      EXPECT_EQ(keys->size(), c.keys);
      for (const auto& [id, key] : *keys) EXPECT_EQ(hexEncode(key), kHexKey) << id;
    } else if (c.err.ends_with(": ")) {
      ASSERT_FALSE(keys.ok());
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix. The size check after it demands that some detail follows the colon.
      EXPECT_EQ(keys.error().message().rfind(c.err, 0), 0u) << keys.error().message();
      EXPECT_GT(keys.error().message().size(), c.err.size());
    } else {
      ASSERT_FALSE(keys.ok());
      EXPECT_EQ(keys.error().message(), c.err);
    }
  }
}

// Which fault of a witness trust file is reported when it has several: a syntax error anywhere
// first, then the first value of a wrong kind in document order, then, once repeated identifiers
// have given way to their last value, the first faulty identifier in sorted order.
TEST(WitnessTrust, ReportsTheSameFaultWhereThereAreSeveral) {
  // There is no trailing colon here, unlike in the table above: each case adds its exact detail
  // and the whole message is compared.
  const std::string shape =
      "witness trust must be a JSON object mapping witness IDs to public keys";
  const std::string notAKey = "verifier: not a 32-byte hex or base64 Ed25519 public key";
  const std::string key = "\"" + kHexKey + "\"";
  // Holds 5000 members, w10000 to w14999, and ends in a comma, so each case using it must append a
  // last member and the closing brace. Adding w0 makes 5001 keys. Adding w12345 repeats an
  // identifier already there, so its bad value replaces the good one and is the fault reported.
  std::string many = "{";
  for (int i = 0; i < 5000; ++i) many += "\"w" + std::to_string(10000 + i) + "\":" + key + ",";
  // The order of precedence in numbers: {" a": "bad", "b": "bad", "c": 5} reports c, because a
  // wrong kind outranks both the padded identifier and the bad keys before it. Without such a
  // value the sorted order decides: " a" sorts before "b", so the padding is reported, while "a"
  // sorts before "b ", so the bad key is.
  struct Case {
    std::string name, content, err;
    size_t keys = 0;
  } cases[] = {
      {"syntax error after a number", R"({"a": 5, "b": })",
       shape + ": invalid character '}' looking for beginning of value"},
      {"syntax error after a bad key", R"({"a": "bad", "b": ")" + kHexKey + R"(",})",
       shape + ": invalid character '}' looking for beginning of object key string"},
      {"number after a bad key and a padded identifier", R"({" a": "bad", "b": "bad", "c": 5})",
       shape + ": cannot decode a JSON number as a string for \"c\""},
      {"first wrong kind in document order", R"({"z": [], "a": {}})",
       shape + ": cannot decode a JSON array as a string for \"z\""},
      {"wrong kind named as decoded", R"({"\u0077\n": true})",
       shape + ": cannot decode a JSON bool as a string for \"w\\n\""},
      {"bad keys in sorted order", R"({"z": "bad", "b": "bad", "m": "bad"})",
       "witness trust key for \"b\": " + notAKey},
      {"padded identifier sorts before a bad key", R"({"b": "bad", " a": )" + key + "}",
       "witness trust contains an empty or padded witness ID"},
      {"bad key sorts before a padded identifier", R"({"a": "bad", "b ": )" + key + "}",
       "witness trust key for \"a\": " + notAKey},
      {"a later repeat mends a bad key", R"({"a": "bad", "b": )" + key + R"(, "a": )" + key + "}",
       "", 2},
      {"a later null spoils a key", R"({"a": )" + key + R"(, "b": )" + key + R"(, "a": null})",
       "witness trust key for \"a\": " + notAKey},
      {"repeat spelt with an escape", R"({"a": "bad", "\u0061": )" + key + "}", "", 1},
      {"many keys", many + "\"w0\":" + key + "}", "", 5001},
      {"many keys, one bad in the middle", many + "\"w12345\":\"bad\"}",
       "witness trust key for \"w12345\": " + notAKey},
      {"many keys, a number at the end", many + "\"w0\":1}",
       shape + ": cannot decode a JSON number as a string for \"w0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = parseWitnessTrust(c.content);
    if (c.err.empty()) {
      ASSERT_TRUE(keys.ok()) << keys.error().message();
      EXPECT_EQ(keys->size(), c.keys);
      for (const auto& [id, k] : *keys) EXPECT_EQ(hexEncode(k), kHexKey) << id;
    } else {
      ASSERT_FALSE(keys.ok());
      EXPECT_EQ(keys.error().message(), c.err);
    }
  }
}

// The tenant keys of an audit are read by the witness trust file's rules: every content is accepted
// or refused alike, with messages in the keys' own words. Tenant ids are taken byte for byte.
TEST(TenantKeys, FollowTheWitnessTrustRulesInTheirOwnWords) {
  const std::string shape = "keys must be a JSON object mapping tenant IDs to public keys";
  const std::string key = "\"" + kHexKey + "\"";
  struct Case {
    std::string content, err;
    // The expected identifiers after JSON escapes are decoded, listed in the order in which the
    // parsed keys are iterated, since the two lists are compared element by element. "../a/b"
    // comes before "tenant-acme" because a dot sorts before a letter.
    std::vector<std::string> tenants = {};
  } cases[] = {
      {"{}", "keys file names no tenant keys"},
      {"null", "keys file names no tenant keys"},
      {"[]", shape + ": cannot decode a JSON array as an object"},
      {R"({"a": 5})", shape + ": cannot decode a JSON number as a string for \"a\""},
      {R"({"a": )" + key + "} {}", shape + ": invalid character '{' after top-level value"},
      {R"({" a": )" + key + "}", "keys contain an empty or padded tenant ID"},
      {R"({"": )" + key + "}", "keys contain an empty or padded tenant ID"},
      {R"({"tenant-a": "bad"})",
       "key for tenant \"tenant-a\": verifier: not a 32-byte hex or base64 Ed25519 public key"},
      {R"({"tenant-a": "bad", "tenant-a": )" + key + "}", "", {"tenant-a"}},
      {R"({"../a/b\u0001\u202e": "ed25519:)" + kHexKey + R"(", "tenant-acme": )" + key + "}",
       "",
       {"../a/b\x01\u202e", "tenant-acme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto keys = parseTenantKeys(c.content);
    // Runs the same content through the witness parser and compares only acceptance, as the
    // messages differ in wording. A rule changed in one parser alone shows up here.
    EXPECT_EQ(keys.ok(), parseWitnessTrust(c.content).ok());
    if (!c.err.empty()) {
      ASSERT_FALSE(keys.ok());
      EXPECT_EQ(keys.error().message(), c.err);
      // A refused result holds no keys, so the checks that read them are skipped.
      continue;
    }
    ASSERT_TRUE(keys.ok()) << keys.error().message();
    std::vector<std::string> tenants;
    for (const auto& [id, k] : *keys) {
      tenants.push_back(id);
      EXPECT_EQ(hexEncode(k), kHexKey) << id;
    }
    EXPECT_EQ(tenants, c.tenants);
  }
}

// Through the executable: each trust input refused with its message and status 2, before the
// export is opened; each accepted one lets the run go on to the export.
TEST(TrustInputs, CommandLine) {
  Material m;
  ScratchDir dir;
  // Its first line is not a header, so a run that gets past the trust inputs stops at the export
  // with status 1 and one known message. That is how the table tells an accepted trust input from
  // a refused one, which ends with status 2.
  dir.write("bad.jsonl", "{\"type\":\"entry\"}\n");
  // White space around a key is accepted, both here and after the base64 form. A blank between the
  // "ed25519:" prefix and the digits, as in spaced.pub, is not.
  dir.write("key.hex", "  " + kHexKey + "\n");
  dir.write("key.b64", base64Encode(*hexDecode(kHexKey)) + "\n");
  dir.write("blank.pub", "\n");
  dir.write("spaced.pub", "ed25519: " + kHexKey);
  dir.write("roots.pem", m.privateKey + m.cert);
  dir.write("keyonly.pem", m.privateKey);
  dir.write("empty.pem", "");
  dir.write("garbage.pem", "not pem at all\n");
  dir.write("trust.json", R"({"witness-a": ")" + kHexKey + R"("})");
  dir.write("trust-empty.json", "{}");
  dir.write("trust-null.json", "null");
  dir.write("trust-array.json", "[\"" + kHexKey + "\"]");
  // A directory can be opened but not read as a file, so its message speaks of reading, while the
  // missing files are reported as failing to open.
  std::filesystem::create_directory(dir.file("keydir"));
  const std::string notKey =
      "veskverify: verifier: not a 32-byte hex or base64 Ed25519 public key\n";
  const std::string refused = "veskverify: first line is a \"entry\" line, not a header\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // ending in ": " a prefix
  } cases[] = {
      {{"--pubkey", "key.hex"}, 1, refused},
      {{"--pubkey", "key.b64"}, 1, refused},
      {{"--pubkey", "blank.pub"}, 2, notKey},
      {{"--pubkey", "spaced.pub"}, 2, notKey},
      {{"--pubkey", "keydir"}, 2, "veskverify: read public key: read keydir: is a directory\n"},
      {{"--tsa-roots", "roots.pem"}, 1, refused},
      {{"--tsa-roots", "keyonly.pem"},
       2,
       "veskverify: verifier: TSA roots PEM contains no certificates\n"},
      {{"--tsa-roots", "garbage.pem"},
       2,
       "veskverify: verifier: TSA roots PEM contains no certificates\n"},
      {{"--tsa-roots", "empty.pem"}, 2, "veskverify: verifier: TSA roots PEM is empty\n"},
      {{"--tsa-roots", "missing.pem"},
       2,
       "veskverify: read TSA roots: open missing.pem: no such file or directory\n"},
      {{"--witness-trust", "trust.json"}, 1, refused},
      {{"--witness-trust", "trust-empty.json"},
       2,
       "veskverify: witness trust file names no trusted keys\n"},
      {{"--witness-trust", "trust-null.json"},
       2,
       "veskverify: witness trust file names no trusted keys\n"},
      {{"--witness-trust", "trust-array.json"},
       2,
       "veskverify: witness trust must be a JSON object mapping witness IDs to public keys: "},
      {{"--witness-trust", "missing.json"},
       2,
       "veskverify: read witness trust: open missing.json: no such file or directory\n"},
      // The order: key, then roots, then witness trust, all before the export.
      {{"--pubkey", "blank.pub", "--tsa-roots", "empty.pem", "--witness-trust", "trust-empty.json"},
       2,
       notKey},
      {{"--tsa-roots", "empty.pem", "--witness-trust", "trust-empty.json"},
       2,
       "veskverify: verifier: TSA roots PEM is empty\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--export", "bad.jsonl"});
    std::string label;
    // Brackets around each argument keep the boundaries visible in a failure message.
    for (const auto& a : args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    auto r = runVesk(args, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.err.ends_with(": ")) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // A refused trust input must leave standard output empty, so a caller reading the output gets
    // no partial report. For status 1 the output is not checked.
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  // A bad trust file is reported with status 2 even when the export is missing.
  auto r = runVesk({"--export", "missing.jsonl", "--witness-trust", "trust-empty.json"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "veskverify: witness trust file names no trusted keys\n");
}

// Through the executable: each trust input is read only up to its limit. A file of exactly the
// limit is read; one byte more, a sparse file far larger than memory, and an endless device are
// refused with status 2 before the export is opened, after reading at most one byte past the
// limit.
TEST(TrustInputs, SizeLimits) {
  Material m;
  ScratchDir dir;
  dir.write("bad.jsonl", "{\"type\":\"entry\"}\n");
  // One mebibyte for the key file and 16 for the roots and witness files. The expected messages
  // below spell these numbers out as text, so a changed limit has to be changed there as well.
  constexpr size_t kKeyLimit = 1048576;
  constexpr size_t kTrustLimit = 16777216;
  // A valid input padded with white space, which each format allows, to exactly n bytes.
  auto padded = [](const std::string& content, size_t n) {
    // n must be no smaller than the content, as the subtraction is unsigned and would wrap around.
    // The 64 digits of the key get 1048512 newlines to reach the key limit.
    return content + std::string(n - content.size(), '\n');
  };
  const std::string key = kHexKey;
  const std::string roots = m.cert;
  const std::string trust = R"({"witness-a": ")" + kHexKey + R"("})";
  // Each pair of files differs by a single newline, so the size is all that separates the accepted
  // file from the refused one.
  dir.write("key-limit.pub", padded(key, kKeyLimit));
  dir.write("key-over.pub", padded(key, kKeyLimit + 1));
  dir.write("roots-limit.pem", padded(roots, kTrustLimit));
  dir.write("roots-over.pem", padded(roots, kTrustLimit + 1));
  dir.write("trust-limit.json", padded(trust, kTrustLimit));
  dir.write("trust-over.json", padded(trust, kTrustLimit + 1));
  // 64 GiB that take no disk space: the size the file claims is no size to trust.
  dir.write("sparse", "");
  // The shift is done in uintmax_t because 64 << 30 is 68719476736, too large for a 32-bit int.
  // The file has to exist before it can be resized, hence the empty write just above.
  std::filesystem::resize_file(dir.file("sparse"), uintmax_t{64} << 30);

  const std::string refused = "veskverify: first line is a \"entry\" line, not a header\n";
  const std::string keyTooLarge =
      "veskverify: read public key: file is larger than 1048576 bytes\n";
  const std::string rootsTooLarge =
      "veskverify: read TSA roots: file is larger than 16777216 bytes\n";
  const std::string trustTooLarge =
      "veskverify: read witness trust: file is larger than 16777216 bytes\n";
  const std::string sparse = dir.file("sparse").string();
  // The device has no end, so a run on it finishes only if reading stops at the limit. It and the
  // sparse file must give the same message as a file one byte too long, which names the limit and
  // not the size found.
  struct Case {
    std::string option, file;
    int status;
    std::string err;
  } cases[] = {
      {"--pubkey", "key-limit.pub", 1, refused},
      {"--pubkey", "key-over.pub", 2, keyTooLarge},
      {"--pubkey", sparse, 2, keyTooLarge},
      {"--pubkey", "/dev/zero", 2, keyTooLarge},
      {"--tsa-roots", "roots-limit.pem", 1, refused},
      {"--tsa-roots", "roots-over.pem", 2, rootsTooLarge},
      {"--tsa-roots", sparse, 2, rootsTooLarge},
      {"--tsa-roots", "/dev/zero", 2, rootsTooLarge},
      {"--witness-trust", "trust-limit.json", 1, refused},
      {"--witness-trust", "trust-over.json", 2, trustTooLarge},
      {"--witness-trust", sparse, 2, trustTooLarge},
      {"--witness-trust", "/dev/zero", 2, trustTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + " " + c.file);
    auto r = runVesk({c.option, c.file, "--export", "bad.jsonl"}, dir);
    // Status 1 for a file of exactly the limit shows that it was read and parsed as a valid input,
    // since the run went on to the export.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace vesk::testing
