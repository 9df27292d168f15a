#include "dialogs/error_box.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dialogs/console_dialog_fixture.h"
#include "platform/cp437.h"

namespace {

using ErrorBoxTest = ConsoleDialogTest;

TEST_F(ErrorBoxTest, ShowsTheMessageUntilAKeyAndRestoresTheScreen) {
  for (int row = 0; row < 25; ++row) VioTextAttr(0, row, std::string(80, '#').c_str(), 0x2E);
  std::vector<VioCell> before = vioScreen.cells;
  std::string title, line;
  uint8_t attr = 0;
  keys.Then([&] {
    title = VioZeileText(18, 5, 70);
    line = BoxLine();
    attr = VioZelle(8, 20).attr;
  });
  keys.Push('x');
  DlgErrorBox(ErrFileOpen);
  EXPECT_NE(title.find(" Fehler aufgetreten "), std::string::npos) << title;
  EXPECT_EQ(line,
            "Fehler beim Datei \x94"
            "ffnen" +
                std::string(42, ' '));
  EXPECT_EQ(attr, ClrWindow);
  EXPECT_EQ(keys.remaining(), 0);
  EXPECT_FALSE(keys.overrun());
  EXPECT_TRUE(vioScreen.cells == before);
}

// An extended key is one key press: both of its bytes are taken, so its scan code cannot
// reach whatever reads keys next.
TEST_F(ErrorBoxTest, ExtendedKeyClosesItWhole) {
  keys.Push({0x13B, 'z'});
  DlgErrorBox(ErrOverlap);
  EXPECT_EQ(keys.remaining(), 1);
  EXPECT_EQ(DlgReadKey(), 'z');
}

TEST_F(ErrorBoxTest, EveryMessageFitsTheBox) {
  for (int code = 0; code < ERR_CODE_COUNT; ++code) {
    ASSERT_NE(DlgErrorText(code), nullptr);
    EXPECT_LE(std::strlen(DlgErrorText(code)), 66u) << code;
  }
  EXPECT_STREQ(DlgErrorText(ErrMinTooLarge), "minimaler Speicher ist zu gross");
  EXPECT_STREQ(DlgErrorText(ErrConversion), "Fehler beim Umrechnen");
}

TEST_F(ErrorBoxTest, UnknownCodeShowsNothingAndTakesNoKey) {
  std::vector<VioCell> before = vioScreen.cells;
  keys.Push('x');
  DlgErrorBox(ERR_CODE_COUNT);
  DlgErrorBox(-1);
  EXPECT_EQ(keys.remaining(), 1);
  EXPECT_TRUE(vioScreen.cells == before);
}

}  // namespace
