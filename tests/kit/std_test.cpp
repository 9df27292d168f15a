/*
 * Tests the check of file names, the dialog that asks for one and the scrolling help window. The
 * dialog and the help window return only when a key closes them, so each test queues its keys
 * beforehand and looks at the open window from callbacks between them. Comparing snapshots from
 * before and after shows that the covered screen comes back.
 */
#include "platform/kit/std.h"

#include <cstring>

#include "kit_fixture.h"

namespace {

class StdTest : public KitTest {
 protected:
  // The dialog's row holding text, or -1.
  static int RowWith(const std::string& text) {
    for (int r = 0; r < VioZeilen(); ++r)
      if (Row(r).find(text) != std::string::npos) return r;
    return -1;
  }
};

// Converted to CP437 because RowWith searches the bytes of the screen, where ü is one byte.
const std::string kInvalid = " Der eingegebene Dateiname ist ungültig."_cp;

TEST_F(StdTest, FileNameCharactersAllowedAndRefused) {
  // Slashes and dots are fine within a path, but its last part must be neither empty nor "." or
  // "..": "../daten/a" passes, "dir/." does not.
  struct Case {
    const char* name;
    int valid;
  } cases[] = {
      {"MESSUNG", 1},    {"messung.kmr", 1}, {"/tmp/ke-mir/mess_1.kmr", 1},
      {"../daten/a", 1}, {"a-b_c.d", 1},     {"~$(x)", 1},
      {"", 0},           {"mess*", 0},       {"mess?.kmr", 0},
      {"a b", 0},        {"a\tb", 0},        {"a\x7f", 0},
      {"m\x81ll", 0},    {"c:\\data", 0},    {"a|b", 0},
      {"dir/", 0},       {"dir/.", 0},       {"..", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StdDateinameGueltig(c.name), c.valid) << c.name;
}

TEST_F(StdTest, InvalidNameIsRefusedWithTheMessageAndTheInputGoesOn) {
  Pattern();
  auto before = Snapshot();
  char name[260] = "ALT";
  // Typing goes on at the end of the preset name, giving "ALT*"; Backspace then removes both the
  // star and the message.
  keys->Type("*")
      .Push(KBD_ENTER)
      .Then([&] { EXPECT_GE(RowWith(kInvalid), 0); })
      .Push(KBD_BACKSPACE)
      .Then([&] { EXPECT_EQ(RowWith(kInvalid), -1); })
      .Type("_neu.kmr")
      .Push(KBD_ENTER);
  EXPECT_EQ(StdSpeichernUnter(sizeof name, name), 1);
  EXPECT_STREQ(name, "ALT_neu.kmr");
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_FALSE(keys->overrun());
}

TEST_F(StdTest, EscLeavesTheNameUnchanged) {
  char name[260] = "MESSUNG";
  keys->Type("xyz").Push(KBD_ESC);
  EXPECT_EQ(StdSpeichernUnter(sizeof name, name), 0);
  EXPECT_STREQ(name, "MESSUNG");
}

TEST_F(StdTest, InputStopsAtEightyCharactersAndEditsInPlace) {
  char name[260] = "";
  // Of the 90 characters 80 are kept. Del leaves 79, the inserted b makes 80 again, and Backspace
  // one place before the end removes an a, leaving 79.
  keys->Type(std::string(90, 'a').c_str())
      .Push({KBD_HOME, KBD_DEL})
      .Type("b")
      .Push({KBD_END, KBD_LEFT, KBD_BACKSPACE, KBD_ENTER});
  EXPECT_EQ(StdSpeichernUnter(sizeof name, name), 1);
  EXPECT_EQ(std::string(name), "b" + std::string(77, 'a') + "a");
  EXPECT_EQ(std::strlen(name), 79u);
}

TEST_F(StdTest, InputNeverOverflowsASmallBuffer) {
  char name[8] = "";
  keys->Type("abcdefghijk").Push(KBD_ENTER);
  EXPECT_EQ(StdSpeichernUnter(sizeof name, name), 1);
  // Seven characters and the terminating null fill the eight bytes; the other keys are dropped.
  EXPECT_STREQ(name, "abcdefg");
}

class HelpTest : public StdTest {
 protected:
  void SetUp() override {
    StdTest::SetUp();
    for (int i = 0; i < 50; ++i) texts.push_back("Zeile " + std::to_string(i));
    // Pointers are taken only once texts is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (auto& t : texts) lines.push_back(t.c_str());
    lines.push_back(nullptr);
  }
  // The first line shown (interior row 0 of the help window, screen row 2).
  static std::string Top() { return Row(2, 4, 8); }
  std::vector<std::string> texts;
  std::vector<const char*> lines;
};

TEST_F(HelpTest, ScrollsWithTheCursorAndPageKeysWithinTheText) {
  auto before = Snapshot();
  // The window shows 20 of the 50 lines, so a page is 20 and the last top line is 30: PgDn goes
  // from 1 to 21, then stops at 30. The blank after a single digit tells "Zeile 1 " from "Zeile
  // 10".
  struct Step {
    uint16_t key;
    const char* top;
  } steps[] = {
      {KBD_UP, "Zeile 0 "},   {KBD_DOWN, "Zeile 1 "}, {KBD_PGDN, "Zeile 21"},
      {KBD_PGDN, "Zeile 30"}, {KBD_DOWN, "Zeile 30"}, {KBD_PGUP, "Zeile 10"},
      {KBD_HOME, "Zeile 0 "}, {KBD_END, "Zeile 30"},  {KBD_PGUP, "Zeile 10"},
      {KBD_PGUP, "Zeile 0 "},
  };
  keys->Then([] {
    EXPECT_EQ(Top(), "Zeile 0 ");
    EXPECT_NE(Row(1).find(" Hilfetext "), std::string::npos);
  });
  for (const Step& s : steps) keys->Push(s.key).Then([s] { EXPECT_EQ(Top(), s.top) << s.key; });
  keys->Push(KBD_ESC);
  StdHilfe("Hilfetext", lines.data());
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_FALSE(keys->overrun());
}

TEST_F(HelpTest, ShortTextDoesNotScroll) {
  const char* few[] = {"eins", "zwei", nullptr};
  // Both lines fit into the window, so none of these keys may move the first one.
  keys->Push({KBD_DOWN, KBD_END, KBD_PGDN}).Then([] { EXPECT_EQ(Row(2, 4, 4), "eins"); });
  keys->Push(KBD_ESC);
  StdHilfe("Hilfe", few);
}

}  // namespace
