// Public keys in text form.
#include "verifier/keys.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace vesk {
namespace {

// Each accepted form must give back the same 32 bytes, and each refused one the same message, so a
// row needs only its text and a flag.
TEST(ParsePublicKey, TextForms) {
  Bytes key(32);
  // The cast wraps past 255: index 6 gives 250 and index 7 gives 1. All 32 bytes differ, so a
  // moved or lost byte shows.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xd0 + i * 7);
  const std::string hex = hexEncode(key);
  std::string upper = hex;
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string padded = base64Encode(key);
  // 32 bytes fill ten groups of three with two left over, so 11 groups of four characters ending
  // in one "=". Cutting to 43 below removes just that sign.
  ASSERT_EQ(padded.size(), 44u);
  const std::string unpadded = padded.substr(0, 43);
  const std::string broken = padded.substr(0, 20) + "\r\n" + padded.substr(20);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {hex, true},
      {upper, true},
      {"ed25519:" + hex, true},
      {" \t\n" + hex + "\n\n", true},
      {"\u00a0\u2003" + hex + "\u3000", true},  // Unicode white space
      {padded, true},
      {unpadded, true},
      {"ed25519:" + padded, true},
      {broken, true},  // line breaks inside base64 are ignored
      {"", false},
      {"ed25519:", false},
      {"ed25519: " + hex, false},
      {"ED25519:" + hex, false},
      {"ed25519:ed25519:" + hex, false},
      {hex.substr(0, 62), false},
      {hex + "00", false},
      {hex.substr(0, 32) + " " + hex.substr(32), false},
      {padded.substr(0, 20) + " " + padded.substr(20), false},
      {unpadded + "==", false},
      {base64Encode(Bytes(31, 1)), false},
      {base64Encode(Bytes(33, 1)), false},
      {std::string(64, 'g'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParsePublicKey(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, key);
    } else {
      ASSERT_FALSE(got.ok());
      // Wrong length, wrong alphabet and a misplaced prefix share one message.
      EXPECT_EQ(got.error().message(), "verifier: not a 32-byte hex or base64 Ed25519 public key");
    }
  }
}

}  // namespace
}  // namespace vesk
