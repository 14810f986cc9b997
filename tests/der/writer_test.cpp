/*
 * Checks the bytes produced by the DER builders against fixed hex strings, then reads lengths and
 * integers back with Reader. The fixed strings are needed because a mistake shared by writer and
 * reader would survive a round trip.
 */
#include <gtest/gtest.h>

#include "support/der_build.h"

namespace vesk::der {
namespace {

std::string hexOf(const Bytes& b) {
  return hexEncode(b);
}

TEST(DerWriter, LengthsUseTheShortestForm) {
  // Lengths sit on both sides of each change of form: 127 fits in one byte, 128 needs 81 80, and
  // 256 needs 82 01 00.
  struct Case {
    size_t length;
    const char* header;
  } cases[] = {
      {0, "0400"},       {127, "047f"},       {128, "048180"},       {255, "0481ff"},
      {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexOf(header(tag::OctetString, c.length)), c.header) << c.length;
    Bytes full = element(tag::OctetString, Bytes(c.length, 0xAB));
    Reader r(full);
    auto e = r.readOctetString();
    ASSERT_TRUE(e) << c.length;
    EXPECT_EQ(e->size(), c.length);
    EXPECT_TRUE(r.empty());
  }
}

TEST(DerWriter, UniversalTypes) {
  // set writes its members in the order given, here NULL before INTEGER. explicitTag wraps the
  // whole element, implicitTag puts its tag in front of bare contents.
  struct Case {
    Bytes got;
    const char* want;
  } cases[] = {
      {integer(0), "020100"},
      {integer(127), "02017f"},
      {integer(128), "02020080"},
      {integer(-1), "0201ff"},
      {integer(-128), "020180"},
      {integer(-129), "0202ff7f"},
      {integer(INT64_MIN), "02088000000000000000"},
      {boolean(true), "0101ff"},
      {boolean(false), "010100"},
      {null(), "0500"},
      {octetString(Bytes{1, 2}), "04020102"},
      {utf8String("hi"), "0c026869"},
      {objectIdentifier({{1, 2, 840, 113549, 1, 7, 2}}), "06092a864886f70d010702"},
      {generalizedTime({2024, 5, 1, 12, 0, 0, 0}), "180f32303234303530313132303030305a"},
      {generalizedTime({2024, 5, 1, 12, 0, 0, 250000000}),
       "18123230323430353031313230303030 2e32355a"},
      {sequence({integer(1), null()}), "3005020101 0500"},
      {set({null(), integer(1)}), "3105 0500 020101"},
      {explicitTag(0, integer(1)), "a003020101"},
      {implicitTag(1, false, Bytes{9}), "810109"},
      {concat({null(), null()}), "05000500"},
  };
  for (const auto& c : cases) {
    std::string want;
    // Spaces in the expected strings only set pieces apart.
    for (const char* p = c.want; *p; ++p) {
      if (*p != ' ') want += *p;
    }
    EXPECT_EQ(hexOf(c.got), want);
  }
}

TEST(DerWriter, IntegersReadBackAsWritten) {
  // Includes values next to a change of size or sign byte: 255 is written 00 ff, -256 is ff 00.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{255}, int64_t{256}, int64_t{-256},
                    int64_t{-257}, int64_t{1} << 40, INT64_MAX, INT64_MIN}) {
    Bytes enc = integer(v);
    Reader r(enc);
    auto got = r.readInteger();
    ASSERT_TRUE(got) << v << ": " << got.error().message();
    EXPECT_EQ(got->toInt64(), v);
    EXPECT_EQ(*got, Integer::of(v));
  }
}

}  // namespace
}  // namespace vesk::der
