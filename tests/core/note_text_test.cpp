#include "core/note_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Valid text stays byte for byte; each byte that begins no character is one U+FFFD.
TEST(NoteText, InvalidUtf8BecomesReplacementCharactersValidStaysAsGiven) {
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in, out;
    size_t replaced;
  } cases[] = {
      {"ASCII and controls", std::string("a\tb\0c\x1B[2J", 9), std::string("a\tb\0c\x1B[2J", 9), 0},
      {"two, three and four bytes", "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
      {"a Latin-1 byte",
       "Ventil \xF6"
       "ffnet",
       "Ventil " + kFffd + "ffnet", 1},
      {"a stray continuation byte", "a\x80z", "a" + kFffd + "z", 1},
      {"cut short at the end", "ab\xE2\x82", "ab" + kFffd + kFffd, 2},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd, 2},
      {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd, 3},
      {"a surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},
  };
  for (const Case& c : cases) {
    size_t replaced = 99;
    EXPECT_EQ(NoteValidUtf8(c.in, &replaced), c.out) << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what;
  }
}

TEST(NoteText, NamedGivesControlsByNameAndKeepsCharacters) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"Ventil \xC3\xB6"
       "ffnet",
       "Ventil \xC3\xB6"
       "ffnet"},
      {std::string("a\tb\r\n\0", 6), "a<HT >b<CR ><LF ><NUL>"},
      {"\x1B[31mrot", "<ESC>[31mrot"},
      {"x\x7Fy", "x<DEL>y"},
      {"\xC2\x85"
       "C1",
       "<U+0085>C1"},
      {"\xFF"
       "z",
       "<FF>z"},
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteNamed(c.in), c.out) << c.out;
}

TEST(NoteText, CutEndsBeforeACharacter) {
  std::string euros = "\xE2\x82\xAC\xE2\x82\xAC";  // 2 x 3 bytes
  EXPECT_EQ(NoteCut(euros, 6), 6u);
  EXPECT_EQ(NoteCut(euros, 5), 3u);
  EXPECT_EQ(NoteCut(euros, 4), 3u);
  EXPECT_EQ(NoteCut("abcdef", 4), 4u);
}

}  // namespace
