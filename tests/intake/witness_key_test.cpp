// The witness's private key read from real PEM files made by OpenSSL: an Ed25519 key as
// `openssl genpkey -algorithm ed25519` writes it, and every file that must be refused before
// anything is judged, each with a message naming the file and never a byte of the key.
#include "intake/witness_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hash/ed25519.h"
#include "support/process.h"
#include "support/witness_keys.h"

namespace vesk::testing {
namespace {

TEST(WitnessKey, AnEd25519KeyOfTheUsersOwnSignsUnderItsPublicKey) {
  TempDir dir;
  const WitnessKeyPEM key = freshWitnessKey();
  for (mode_t mode : {0600, 0400}) {
    const std::string path = dir.file("witness.pem").string();
    writeKeyFile(path, key.pem, mode);
    auto read = readWitnessKey(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(ed25519PublicKey(*read), key.pub);
    const std::string message = "{\"index\":5,\"tree_size\":5}";
    const Bytes sig = ed25519Sign(*read, message);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(ed25519Verify(key.pub, message, sig));
    EXPECT_FALSE(ed25519Verify(key.pub, message + " ", sig));
    std::filesystem::remove(path);
  }
}

TEST(WitnessKey, EveryFileThatIsNotAPrivateUnencryptedEd25519KeyIsRefusedByName) {
  TempDir dir;
  const WitnessKeyPEM good = freshWitnessKey();
  const std::string encrypted = encryptedWitnessKeyPEM("correct horse");
  const std::string rsa = otherKeyPEM("RSA");
  struct Case {
    std::string name;
    std::string text;
    mode_t mode;
    std::string message;  // after "witness key PATH "
  } cases[] = {
      {"open-to-all.pem", good.pem, 0644,
       "is open to group or others (mode 0644): make it private with chmod 600"},
      {"group-readable.pem", good.pem, 0640,
       "is open to group or others (mode 0640): make it private with chmod 600"},
      {"others-execute.pem", good.pem, 0601,
       "is open to group or others (mode 0601): make it private with chmod 600"},
      {"encrypted.pem", encrypted, 0600,
       "is encrypted: it must be an unencrypted key, protected by its file instead (mode 0600, "
       "owned by you, in a folder only you can reach)"},
      {"rsa.pem", rsa, 0600, "is an RSA key, not an Ed25519 key"},
      {"ec.pem", otherKeyPEM("EC"), 0600, "is an EC key, not an Ed25519 key"},
      {"x25519.pem", otherKeyPEM("X25519"), 0600, "is an X25519 key, not an Ed25519 key"},
      {"traditional-rsa.pem",
       "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK==\n-----END RSA PRIVATE KEY-----\n", 0600,
       "is an RSA key, not an Ed25519 key"},
      {"public.pem",
       "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
       "-----END PUBLIC KEY-----\n",
       0600, "holds a PEM block \"PUBLIC KEY\", not a private key"},
      {"damaged.pem",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIBERERERERERERERERERERE=\n-----END "
       "PRIVATE KEY-----\n",
       0600, "is not a PKCS#8 private key OpenSSL can read"},
      {"empty.pem", "", 0600,
       "holds no PEM private key: give an Ed25519 key in PKCS#8 PEM form, as `openssl genpkey "
       "-algorithm ed25519` writes it"},
      {"large.pem", std::string(kMaxWitnessKeyFileBytes + 1, 'A'), 0600,
       "is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name).string();
    writeKeyFile(path, c.text, c.mode);
    auto read = readWitnessKey(path);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message(), "witness key " + path + " " + c.message) << c.name;
  }
  // No line of a key's text appears in what is said of it.
  for (const std::string* pem : {&good.pem, &encrypted, &rsa}) {
    for (size_t at = 0; at < pem->size();) {
      const size_t nl = pem->find('\n', at);
      const std::string line = pem->substr(at, nl - at);
      at = nl + 1;
      if (line.starts_with("-----")) continue;
      for (const Case& c : cases) EXPECT_EQ(c.message.find(line), std::string::npos);
    }
  }
}

TEST(WitnessKey, ALinkAFolderAndAMissingFileAreRefusedWithoutBeingFollowed) {
  TempDir dir;
  const std::string real = dir.file("real.pem").string();
  writeKeyFile(real, freshWitnessKey().pem, 0600);
  const std::string link = dir.file("link.pem").string();
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  auto viaLink = readWitnessKey(link);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(
      viaLink.error().message(),
      "witness key " + link + " is a symbolic link; it is not followed: name the key file itself");

  std::filesystem::create_directory(dir.file("folder.pem"));
  ::chmod(dir.file("folder.pem").c_str(), 0700);
  auto folder = readWitnessKey(dir.file("folder.pem").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "witness key " + dir.file("folder.pem").string() + " is not a regular file");

  ASSERT_EQ(::mkfifo(dir.file("fifo.pem").c_str(), 0600), 0);
  auto fifo = readWitnessKey(dir.file("fifo.pem").string());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(),
            "witness key " + dir.file("fifo.pem").string() + " is not a regular file");

  auto missing = readWitnessKey(dir.file("missing.pem").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open witness key " + dir.file("missing.pem").string() + ": no such file or directory");
}

}  // namespace
}  // namespace vesk::testing
