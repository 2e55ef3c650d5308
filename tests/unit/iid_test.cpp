/*
 * Checks how interface ids are read from text and how a request for an interface is answered by
 * comparing ids. parseIID returns an empty optional for malformed text, where iid ends the
 * program, and answer compares a requested id with the object's own and with IUnknown's. One id
 * written out by hand in memory order is both the expected result of parsing and the object's own
 * id in the answer tests.
 */
#include "iid.h"

#include <gtest/gtest.h>

#include <string>

namespace tonewick {
namespace {

// A GUID's first three groups lie in memory as little-endian integers, so 4e8a3389 is stored as 89
// 33 8a 4e and c9d8 as d8 c9; the last eight bytes keep the order of the text.
constexpr iidBytes environmentCompleted = {0x89, 0x33, 0x8a, 0x4e, 0xd8, 0xc9, 0xd2, 0x4b,
                                           0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d};

TEST(ParseIID, StoresGuidMemoryOrder) {
  EXPECT_EQ(parseIID("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"), environmentCompleted);
  // Checked while compiling, so parseIID has to stay usable in constant expressions.
  static_assert(parseIID("00000000-0000-0000-C000-000000000046") == unknownIID);
}

TEST(ParseIID, IgnoresCaseAndHyphens) {
  for (const char* text :
       {"4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D", "4e8a3389c9d84bd2b6b5124fee6cc14d",
        "-4e-8a3389c9d8-4bd2b6b5124f-ee6cc14d--", "4e8a3389-c9D8-4bd2-B6b5124fee6cc14d"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseIID(text), environmentCompleted);
  }
}

TEST(ParseIID, RefusesWrongLengthOrDigits) {
  for (const char* text : {"4e8a3389-c9d8-4bd2-b6b5-124fee6cc1",      // 15 bytes
                           "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d00",  // 17 bytes
                           "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14",     // odd digit count
                           "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14g",    // not a hex digit
                           "{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}",  // braces are not digits
                           "4e8a3389 c9d8-4bd2-b6b5-124fee6cc14d", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseIID(text).has_value());
  }
  // A NUL inside the text is a character like any other, not an end.
  EXPECT_FALSE(parseIID(std::string("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d\0", 37)));
}

// EXPECT_DEATH runs the call in a child process and matches the message against its error output,
// so the test itself goes on after each stop.
TEST(IIDDeathTest, MalformedIdStopsTheProgram) {
  EXPECT_EQ(iid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"), environmentCompleted);
  EXPECT_DEATH(iid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc1"), "bad interface id");
  EXPECT_DEATH(iid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d00"), "bad interface id");
  EXPECT_DEATH(iid("xe8a3389-c9d8-4bd2-b6b5-124fee6cc14d"), "bad interface id");
}

TEST(Answer, OwnIdAndIUnknownGiveTheObject) {
  EXPECT_EQ(answer(environmentCompleted, environmentCompleted.data(), true), query::self);
  EXPECT_EQ(answer(environmentCompleted, unknownIID.data(), true), query::self);
}

TEST(Answer, AnyOtherIdGivesNone) {
  iidBytes other = environmentCompleted;
  other[15] ^= 1;  // differs in the last byte only
  EXPECT_EQ(answer(environmentCompleted, other.data(), true), query::none);
  other = environmentCompleted;
  other[0] ^= 0x80;  // and in the first only
  EXPECT_EQ(answer(environmentCompleted, other.data(), true), query::none);
  // The id in text byte order is not the same id.
  const iidBytes textOrder = {0x4e, 0x8a, 0x33, 0x89, 0xc9, 0xd8, 0x4b, 0xd2,
                              0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d};
  EXPECT_EQ(answer(environmentCompleted, textOrder.data(), true), query::none);
}

// The id matches in the first call, so a missing result pointer is refused even when the answer
// would otherwise be the object.
TEST(Answer, MissingPointersAreRefused) {
  EXPECT_EQ(answer(environmentCompleted, environmentCompleted.data(), false), query::badPointer);
  EXPECT_EQ(answer(environmentCompleted, nullptr, true), query::badPointer);
}

}  // namespace
}  // namespace tonewick
