/*
 * Checks that the DER reader accepts just one encoding for each value, by giving it short byte
 * strings and comparing the decoded value, the error text and the position afterwards. Elements
 * refer to the input buffer, so the tests keep that buffer in a variable for as long as they use
 * what was read. A refused read leaves the reader where it was, and several tests rely on this by
 * trying another read on the same reader. The tag and object identifier tables also pass the
 * decoded value back through the builders from support/der_build.h, so reader and writer have to
 * agree on the bytes.
 */
#include "der/reader.h"

#include <gtest/gtest.h>

#include "support/der_build.h"

namespace vesk::der {
namespace {

// Only spaces are dropped. A bad literal is recorded as a test failure and yields empty bytes, so
// the caller goes on without touching a missing value.
Bytes hex(std::string_view s) {
  std::string compact;
  for (char c : s) {
    if (c != ' ') compact += c;
  }
  auto b = hexDecode(compact);
  EXPECT_TRUE(b) << s;
  return b ? *b : Bytes();
}

TEST(DerReader, ElementFramingIsStrict) {
  // error is a part of the expected message. In "04 81 80" the long form is right for 128 bytes,
  // so the complaint is about the missing contents, not the length form. The tag overflow case
  // encodes 16 * 2^28 = 2^32, one more than 32 bits hold.
  struct Case {
    const char* name;
    const char* input;
    const char* error;  // nullptr when the element reads
  } cases[] = {
      {"short length", "04 02 aa bb", nullptr},
      {"long length", "04 81 80", "exceeds"},
      {"empty input", "", "no element"},
      {"identifier only", "04", "ends before its length"},
      {"indefinite length", "30 80 05 00 00 00", "indefinite length"},
      {"long form for a short length", "04 81 05 01 02 03 04 05", "not minimally encoded"},
      {"leading zero length octet", "04 82 00 85", "not minimally encoded"},
      {"reserved length octet", "04 ff", "reserved"},
      {"five length octets", "04 85 01 00 00 00 00", "too large"},
      {"length past the end", "04 05 01 02", "exceeds the 2 bytes left"},
      {"truncated long length", "04 82 01", "ends inside its length"},
      {"long-form tag below 31", "9f 1e 00", "short form"},
      {"long-form tag with padding", "9f 80 1f 00", "not minimally encoded"},
      {"identifier ends inside tag", "9f 81", "ends inside a long-form tag"},
      {"tag number overflow", "9f 90 80 80 80 00 00", "too large"},
      {"end-of-contents", "00 00", "end-of-contents"},
      {"constructed OCTET STRING", "24 00", "OCTET STRING must be primitive"},
      {"constructed INTEGER", "22 01 00", "INTEGER must be primitive"},
      {"primitive SEQUENCE", "10 00", "SEQUENCE must be constructed"},
      {"primitive SET", "11 00", "SET must be constructed"},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    auto e = r.readAny();
    if (!c.error) {
      EXPECT_TRUE(e) << c.name << ": " << (e ? "" : e.error().message());
      continue;
    }
    ASSERT_FALSE(e) << c.name;
    EXPECT_TRUE(e.error().is(ErrDER)) << c.name;
    EXPECT_NE(e.error().message().find(c.error), std::string::npos)
        << c.name << ": " << e.error().message();
    // The prefix must stand at position 0 and so may not be buried inside another message.
    EXPECT_EQ(e.error().message().rfind("der: ", 0), 0u) << c.name;
    EXPECT_EQ(r.remaining(), in.size()) << c.name << ": a failed read must not move";
  }
}

TEST(DerReader, TagClassesAndLongTagNumbers) {
  // Long tag numbers use seven bits per byte: 81 00 is 1 * 128 + 0 = 128, and 8f ff ff ff 7f is
  // 2^32 - 1, the largest number a Tag is shown to hold. The printed name ignores the constructed
  // bit, so a0 and 80 both give [0].
  struct Case {
    const char* input;
    Tag want;
    const char* name;
  } cases[] = {
      {"30 00", tag::Sequence, "SEQUENCE"},
      {"a0 00", tag::context(0, true), "[0]"},
      {"80 00", tag::context(0, false), "[0]"},
      {"9f 1f 00", tag::context(31, false), "[31]"},
      {"bf 81 00 00", tag::context(128, true), "[128]"},
      {"5f 8f ff ff ff 7f 00", Tag{Class::Application, false, 0xFFFFFFFF},
       "[APPLICATION 4294967295]"},
      {"c2 00", Tag{Class::Private, false, 2}, "[PRIVATE 2]"},
      {"1e 00", Tag{Class::Universal, false, 30}, "[UNIVERSAL 30]"},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    auto e = r.readAny();
    ASSERT_TRUE(e) << c.input << ": " << e.error().message();
    EXPECT_EQ(e->tag, c.want) << c.input;
    EXPECT_EQ(tagName(e->tag), c.name);
    EXPECT_TRUE(r.empty());
    // Each input has empty contents, so the header alone must equal the whole input.
    EXPECT_EQ(header(c.want, 0), in) << "the writer gives the same identifier for " << c.name;
  }
}

TEST(DerReader, AnyElementKeepsEncodingAndContents) {
  Bytes in = hex("30 03 02 01 05 05 00");
  Reader r(in);
  auto e = r.readAny();
  ASSERT_TRUE(e);
  // encoding includes the identifier and length bytes, contents does not. The two bytes left over
  // are the NULL after the sequence.
  EXPECT_EQ(Bytes(e->encoding.begin(), e->encoding.end()), hex("30 03 02 01 05"));
  EXPECT_EQ(Bytes(e->contents.begin(), e->contents.end()), hex("02 01 05"));
  EXPECT_EQ(r.remaining(), 2u);

  // The element still refers to the input, so it must not be used once the input is overwritten
  // below; RawValue has its own bytes.
  RawValue kept = RawValue::of(*e);
  in.assign(in.size(), 0);  // the copy does not depend on the input any more
  EXPECT_EQ(kept.encoding, hex("30 03 02 01 05"));
  EXPECT_EQ(Bytes(kept.contents().begin(), kept.contents().end()), hex("02 01 05"));
}

TEST(DerReader, OptionalFieldsAreLeftWhenTheTagDiffers) {
  Bytes in = hex("a0 01 ff 02 01 07");
  Reader r(in);
  // Two layers of result: the outer one fails on malformed input, the inner one is empty when the
  // field is absent. An absent field consumes nothing.
  auto absent = r.readOptional(tag::context(1, true));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(r.remaining(), in.size());

  // The contents are a lone ff, which is no complete element; reading the field does not look
  // inside it.
  auto present = r.readOptional(tag::context(0, true));
  ASSERT_TRUE(present && *present);
  EXPECT_EQ((*present)->contents.size(), 1u);

  // Same tag number, but the next element is now 02 01 07, which must stay in place for
  // readInteger.
  auto primitiveZero = r.readOptional(tag::context(0, false));
  ASSERT_TRUE(primitiveZero);
  EXPECT_FALSE(*primitiveZero) << "an INTEGER is not [0]";
  auto seven = r.readInteger();
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->toInt64(), 7);

  // At the end of input an optional read reports absence, where readAny reports an error.
  auto atEnd = r.readOptional(tag::Integer);
  ASSERT_TRUE(atEnd);
  EXPECT_FALSE(*atEnd);
  auto anyAtEnd = r.readOptionalAny();
  ASSERT_TRUE(anyAtEnd);
  EXPECT_FALSE(*anyAtEnd);

  // Declares five content bytes but has one.
  Bytes broken = hex("02 05 01");
  Reader b(broken);
  EXPECT_FALSE(b.readOptional(tag::Integer));
  EXPECT_FALSE(b.readOptional(tag::Boolean)) << "a malformed element is an error whatever its tag";
}

TEST(DerReader, WrongTagIsRefusedWithoutMoving) {
  Bytes in = hex("04 01 00");
  Reader r(in);
  auto e = r.readInteger();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "der: expected INTEGER, found OCTET STRING");
  EXPECT_EQ(r.remaining(), 3u);
  // Fails as well and leaves all three bytes, so the OCTET STRING can still be read afterwards.
  auto s = r.readSequence();
  ASSERT_FALSE(s);
  EXPECT_EQ(r.remaining(), 3u);
  auto octets = r.readOctetString();
  ASSERT_TRUE(octets);
  EXPECT_EQ(octets->size(), 1u);
}

TEST(DerReader, SequencesLeaveTrailingElementsToTheCaller) {
  Bytes in = hex("30 06 02 01 01 02 01 02 05 00");
  Reader r(in);
  auto seq = r.readSequence();
  ASSERT_TRUE(seq);
  // A reader opened on the contents of a sequence counts one level deeper than its parent; the
  // nesting limit rests on this count.
  EXPECT_EQ(seq->depth(), 1);
  EXPECT_EQ(seq->readInteger()->toInt64(), 1);
  EXPECT_FALSE(seq->empty()) << "the second INTEGER is still there";
  // readSequence moved the outer reader past the whole sequence, whatever the inner reader has
  // left unread. The empty Status is success.
  EXPECT_TRUE(r.readNull() == std::nullopt);
  EXPECT_TRUE(r.empty());

  // readSingle takes exactly one element of the given tag, so the NULL after the eight-byte
  // sequence is refused; cutting those two bytes makes it pass.
  auto single = readSingle(in, tag::Sequence);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "der: 2 bytes follow the SEQUENCE");
  EXPECT_TRUE(readSingle(Bytes(in.begin(), in.end() - 2), tag::Sequence));
}

TEST(DerReader, BooleanIsOnlyZeroOrAllOnes) {
  struct Case {
    const char* input;
    std::optional<bool> want;
  } cases[] = {
      {"01 01 ff", true},         {"01 01 00", false},     {"01 01 01", std::nullopt},
      {"01 01 7f", std::nullopt}, {"01 00", std::nullopt}, {"01 02 ff ff", std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    auto v = readBoolean(r);
    EXPECT_EQ(v.ok(), c.want.has_value()) << c.input;
    if (v && c.want) {
      EXPECT_EQ(*v, *c.want) << c.input;
    }
    // An input such as 01 01 01 is framed correctly and fails only on its value, and even then the
    // reader must stay before the element.
    if (!v) {
      EXPECT_EQ(r.remaining(), in.size()) << c.input;
    }
  }
}

TEST(DerReader, IntegersMustBeMinimal) {
  // A leading byte is allowed only when it is needed for the sign: 00 80 is 128 because 80 alone
  // is -128, whereas 00 7f is refused because 7f alone is 127. value is empty for refused input
  // and for integers beyond int64.
  struct Case {
    const char* input;
    bool ok;
    std::optional<int64_t> value;
  } cases[] = {
      {"02 01 00", true, 0},
      {"02 01 7f", true, 127},
      {"02 02 00 80", true, 128},
      {"02 01 ff", true, -1},
      {"02 01 80", true, -128},
      {"02 02 ff 7f", true, -129},
      {"02 08 7f ff ff ff ff ff ff ff", true, INT64_MAX},
      {"02 08 80 00 00 00 00 00 00 00", true, INT64_MIN},
      {"02 09 00 80 00 00 00 00 00 00 00", true, std::nullopt},  // 2^63: kept, too big for int64
      {"02 11 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", true, std::nullopt},
      {"02 00", false, std::nullopt},
      {"02 02 00 7f", false, std::nullopt},
      {"02 02 00 00", false, std::nullopt},
      {"02 02 ff 80", false, std::nullopt},
      {"02 02 ff ff", false, std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    auto v = r.readInteger();
    ASSERT_EQ(v.ok(), c.ok) << c.input;
    if (!v) continue;
    // Skips one identifier and one length byte, which holds because the contents here are shorter
    // than 128 bytes.
    EXPECT_EQ(v->bytes, Bytes(in.begin() + 2, in.end())) << c.input;
    EXPECT_EQ(v->toInt64(), c.value) << c.input;
  }
}

TEST(DerReader, ObjectIdentifiersPrintInDottedDecimal) {
  // The first two arcs share one number, 40 * first + second: 88 37 is 8 * 128 + 55 = 1079 = 2 *
  // 40 + 999, hence 2.999. The longest accepted arc is 2^64 - 1.
  struct Case {
    const char* input;
    const char* dotted;  // nullptr when refused
  } cases[] = {
      {"06 09 2a 86 48 86 f7 0d 01 07 02", "1.2.840.113549.1.7.2"},
      {"06 0b 2a 86 48 86 f7 0d 01 09 10 01 04", "1.2.840.113549.1.9.16.1.4"},
      {"06 09 60 86 48 01 65 03 04 02 01", "2.16.840.1.101.3.4.2.1"},
      {"06 05 2b 0e 03 02 1a", "1.3.14.3.2.26"},
      {"06 03 55 04 03", "2.5.4.3"},
      {"06 01 27", "0.39"},
      {"06 02 88 37", "2.999"},
      {"06 0b 2a 81 ff ff ff ff ff ff ff ff 7f", "1.2.18446744073709551615"},
      {"06 0b 2a 82 80 80 80 80 80 80 80 80 00", nullptr},  // arc of 2^64
      {"06 00", nullptr},
      {"06 02 80 01", nullptr},     // padded first arc
      {"06 03 2a 80 01", nullptr},  // padded later arc
      {"06 02 2a 86", nullptr},     // ends inside an arc
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.input);
    Reader r(in);
    auto oid = r.readObjectIdentifier();
    ASSERT_EQ(oid.ok(), c.dotted != nullptr) << c.input;
    if (!oid) continue;
    EXPECT_EQ(oid->dotted(), c.dotted);
    EXPECT_EQ(objectIdentifier(*oid), in) << "the writer encodes " << c.dotted << " the same way";
  }
}

TEST(DerReader, GeneralizedTimeInItsDistinguishedForm) {
  // Fractions may not end in zero or be empty, so each time has one spelling. Digits after the
  // ninth are accepted but dropped. A seconds value of 60 is refused.
  struct Case {
    const char* text;
    const char* rfc3339;  // nullptr when refused
    int64_t unix = 0;
    uint32_t nanos = 0;
  } cases[] = {
      {"20240501120000Z", "2024-05-01T12:00:00Z", 1714564800, 0},
      {"20240501120000.5Z", "2024-05-01T12:00:00.5Z", 1714564800, 500000000},
      {"20240501120000.000001Z", "2024-05-01T12:00:00.000001Z", 1714564800, 1000},
      {"20240501120000.123456789123Z", "2024-05-01T12:00:00.123456789Z", 1714564800, 123456789},
      {"20240229235959Z", "2024-02-29T23:59:59Z", 1709251199, 0},
      {"19691231235959Z", "1969-12-31T23:59:59Z", -1, 0},
      {"99991231235959Z", "9999-12-31T23:59:59Z", 253402300799, 0},
      {"00010101000000Z", "0001-01-01T00:00:00Z", -62135596800, 0},
      {"20240501120000.50Z", nullptr},
      {"20240501120000.0Z", nullptr},
      {"20240501120000.Z", nullptr},
      {"20240501120000", nullptr},
      {"20240501120000+0100", nullptr},
      {"20240501120000z", nullptr},
      {"202405011200Z", nullptr},
      {"2024050112000aZ", nullptr},
      {"20230229120000Z", nullptr},
      {"20241301120000Z", nullptr},
      {"20240500120000Z", nullptr},
      {"20240501240000Z", nullptr},
      {"20240501126000Z", nullptr},
      {"20240501235960Z", nullptr},
      {"20240501120000,5Z", nullptr},
  };
  for (const auto& c : cases) {
    // Wraps the text as it stands, so malformed times reach the reader too.
    Bytes in = element(tag::GeneralizedTime, asBytes(c.text));
    Reader r(in);
    auto t = r.readGeneralizedTime();
    ASSERT_EQ(t.ok(), c.rfc3339 != nullptr) << c.text;
    if (!t) continue;
    EXPECT_EQ(rfc3339(*t), c.rfc3339);
    EXPECT_EQ(t->unixSeconds(), c.unix) << c.text;
    EXPECT_EQ(t->nanosecond, c.nanos) << c.text;
  }
}

TEST(DerReader, NestingIsBounded) {
  // A NULL inside the given number of sequences; zero levels would be the NULL alone.
  auto nested = [](int levels) {
    Bytes b = null();
    for (int i = 0; i < levels; ++i) b = sequence({b});
    return b;
  };
  auto descend = [](const Bytes& in) -> Status {
    Reader r(in);
    for (;;) {
      // An empty Status means the NULL at the bottom was read. Otherwise the reader has not moved,
      // and the same element is tried as a sequence.
      if (!r.readNull()) return std::nullopt;
      auto inner = r.readSequence();
      if (!inner) return inner.error();
      // The inner reader brings its depth along, so the limit counts levels across the loop.
      r = *inner;
    }
  };
  EXPECT_EQ(descend(nested(kMaxDepth)), std::nullopt);
  auto err = descend(nested(kMaxDepth + 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "der: nesting deeper than 32 levels");

  // Repeats the check through readAny and enter: with 33 levels, 32 can be entered, and the last
  // sequence can still be read as an element but not opened.
  Bytes deep = nested(kMaxDepth + 1);
  Reader r(deep);
  for (int i = 0; i < kMaxDepth; ++i) {
    auto e = r.readAny();
    ASSERT_TRUE(e);
    auto inner = r.enter(*e);
    ASSERT_TRUE(inner);
    r = *inner;
  }
  auto last = r.readAny();
  ASSERT_TRUE(last);
  EXPECT_FALSE(r.enter(*last));
}

}  // namespace
}  // namespace vesk::der
