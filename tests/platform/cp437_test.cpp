#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Cp437, GermanLettersBecomeTheirCodePageBytes) {
  EXPECT_STREQ("Men\x81", "Menü"_cp);
  EXPECT_STREQ("\x84\x81\x94\x8E\x99\x9A\xE1", "äüöÄÖÜß"_cp);
  EXPECT_STREQ("\xDA\xC4\xBF\xB3\xC0\xD9\xC9\xCD\xBB\xBA\xC8\xBC\xC3\xB4", "┌─┐│└┘╔═╗║╚╝├┤"_cp);
  EXPECT_EQ(std::strlen("Parität"_cp), 7u);
}

TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
  for (int b = 1; b < 256; ++b) {
    char utf8[5] = {};
    Cp437ToUtf8(static_cast<unsigned char>(b), utf8);
    char back[4];
    ASSERT_EQ(Cp437FromUtf8(utf8, back, sizeof back), 1) << b;
    EXPECT_EQ(static_cast<unsigned char>(back[0]), b) << b;
  }
}

TEST(Cp437, UnknownCharactersBecomeQuestionMarks) {
  char out[8];
  Cp437FromUtf8("a\u20ACb", out, sizeof out);  // the euro sign has no CP437 code
  EXPECT_STREQ(out, "a?b");
}
