#include "platform/kit/win.h"

#include "kit_fixture.h"

namespace {

class WinTest : public KitTest {};

TEST_F(WinTest, NestedWindowsWithShadowsRestoreTheScreenBitForBit) {
  Pattern();
  VioCursorSetzen(7, 9);
  auto before = Snapshot();

  WinHandle outer = WinErstellen(10, 5, 40, 12);
  WinSchatten(outer);
  WinTitel(outer, 1, " Außen "_cp);
  WinAktivieren(outer);
  WinText(1, 1, "outer");
  WinHandle inner = WinErstellen(30, 10, 30, 8);  // overlaps the outer window and its shadow
  WinSchatten(inner);
  WinFarben(inner, 0x4E, 0x4F, 0x1F);
  WinAktivieren(inner);
  KbdCursorEin();
  WinCursor(2, 2);
  WinCursorZeigen();
  WinText(0, 0, "inner");

  WinSchliessen(inner);
  EXPECT_EQ(Row(7, 12, 5), "outer");
  WinSchliessen(outer);
  EXPECT_TRUE(Snapshot() == before);
  int col, row, shape;
  VioCursorLesen(&col, &row, &shape);
  EXPECT_EQ(col, 7);
  EXPECT_EQ(row, 9);
}

TEST_F(WinTest, ShadowDarkensTwoColumnsRightAndOneRowBelowAndKeepsCharacters) {
  Pattern();
  auto before = Snapshot();
  WinHandle w = WinErstellen(10, 5, 20, 6);
  WinSchatten(w);
  WinAktivieren(w);
  uint8_t shadow = KitPalette(0, KIT_SLOT_SHADOW);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      bool window = c >= 10 && c < 30 && r >= 5 && r < 11;
      bool right = (c == 30 || c == 31) && r >= 6 && r <= 11;
      bool below = r == 11 && c >= 12 && c < 30;
      VioCell cell = VioZelle(c, r), old = before[r * 80 + c];
      if (right || below) {
        EXPECT_EQ(cell.ch, old.ch) << c << "," << r;
        EXPECT_EQ(cell.attr, shadow) << c << "," << r;
      } else if (!window) {
        EXPECT_EQ(cell, old) << c << "," << r;
      }
    }
}

TEST_F(WinTest, ShadowIsClippedAtTheScreenEdge) {
  // The ASCII table's window stands at the right edge: no room for its shadow there.
  Pattern();
  auto before = Snapshot();
  WinHandle w = WinErstellen(65, 1, 15, 23);
  ASSERT_NE(w, nullptr);
  WinSchatten(w);
  WinAktivieren(w);
  EXPECT_EQ(VioZelle(70, 24).attr, KitPalette(0, KIT_SLOT_SHADOW));
  WinSchliessen(w);
  EXPECT_TRUE(Snapshot() == before);
}

TEST_F(WinTest, WindowThatDoesNotFitTheScreenIsRefused) {
  struct Case {
    int col, row, width, height;
    bool fits;
  } cases[] = {
      {0, 0, 80, 25, true},  {0, 2, 80, 21, true},  {65, 1, 15, 23, true}, {66, 1, 15, 23, false},
      {0, 5, 80, 21, false}, {-1, 0, 10, 5, false}, {0, -1, 10, 5, false}, {10, 10, 1, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WinErstellen(c.col, c.row, c.width, c.height) != nullptr, c.fits)
        << c.col << "," << c.row << " " << c.width << "x" << c.height;
}

TEST_F(WinTest, OutputIsClippedToTheInteriorOfTheActiveWindow) {
  WinHandle w = WinErstellen(10, 5, 12, 5);  // interior 10 x 3 at (11, 6)
  WinAktivieren(w);
  auto frame = Snapshot();
  WinText(6, 1, "abcdefgh");
  WinZelle(-1, 0, 'X', 0x4F);
  WinZelle(0, 3, 'X', 0x4F);
  WinZeichen(10, 0, 'X');
  WinAttribut(8, 2, 10, 10, 0x1E);
  EXPECT_EQ(Row(7, 10, 12), "\xB3      abcd\xB3");
  EXPECT_EQ(VioZelle(19, 8).attr, 0x1E);
  EXPECT_EQ(VioZelle(20, 8).attr, 0x1E);
  EXPECT_EQ(VioZelle(21, 8), frame[8 * 80 + 21]);  // right frame untouched
  EXPECT_EQ(VioZelle(10, 6), frame[6 * 80 + 10]);
  for (int c = 10; c < 22; ++c) EXPECT_EQ(VioZelle(c, 9), frame[9 * 80 + c]);
}

TEST_F(WinTest, WindowOutputKeepsOrSetsAttributesAsNamed) {
  WinHandle w = WinErstellen(0, 2, 20, 5);
  WinFarben(w, 0x70, 0x70, 0x70);
  WinAktivieren(w);
  WinAttribut(2, 1, 3, 1, 0x4F);
  WinText(2, 1, "abc");
  WinZeichen(3, 1, 'X');
  WinZelle(4, 1, 'Y', 0x1E);
  WinAttrZelle(2, 1, 0x71);
  EXPECT_EQ(VioZelle(3, 4), (VioCell{'a', 0x71}));
  EXPECT_EQ(VioZelle(4, 4), (VioCell{'X', 0x4F}));
  EXPECT_EQ(VioZelle(5, 4), (VioCell{'Y', 0x1E}));
  int col, row;
  WinAktiv(&col, &row);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 2);
}

TEST_F(WinTest, FrameIsSingleLineAndSeparatorsJoinIt) {
  WinHandle w = WinErstellen(11, 4, 58, 15);
  WinTitel(w, 1, " Schnittstellen-Parameter ");
  WinTitel(w, 0, "L");
  WinTitel(w, 2, "R");
  WinTitel(w, 5, "E");
  WinAktivieren(w);
  VioLinie(11, 4 + 15 - 3, 58, 0, 0x70);
  EXPECT_EQ(Row(4, 11, 1), "\xDA");
  EXPECT_EQ(Row(4, 68, 1), "\xBF");
  EXPECT_EQ(Row(18, 11, 1), "\xC0");
  EXPECT_EQ(Row(16, 11, 3), "\xC3\xC4\xC4");
  EXPECT_EQ(Row(16, 67, 2), "\xC4\xB4");
  EXPECT_EQ(Row(4, 12, 1), "L");
  EXPECT_EQ(Row(4, 67, 1), "R");
  EXPECT_EQ(Row(18, 67, 1), "E");
  // Centred: (58 - 26) / 2 = 16 columns from the frame's left corner.
  EXPECT_EQ(Row(4, 11 + 16, 26), " Schnittstellen-Parameter ");
}

TEST_F(WinTest, CursorFollowsTheWindowAndComesBackAfterClosing) {
  KbdCursorAus();
  WinHandle w = WinErstellen(15, 5, 50, 7);
  WinAktivieren(w);
  KbdCursorEin();
  WinCursor(2, 3);
  WinCursorZeigen();
  EXPECT_TRUE(vioScreen.cursorVisible);
  EXPECT_EQ(vioScreen.cursorCol, 18);
  EXPECT_EQ(vioScreen.cursorRow, 9);
  WinSchliessen(w);
  EXPECT_FALSE(vioScreen.cursorVisible);
}

TEST_F(WinTest, OutputWithoutAnActiveWindowIsDropped) {
  auto before = Snapshot();
  WinText(0, 0, "x");
  WinZelle(0, 0, 'x', 0x4F);
  WinAttribut(0, 0, 80, 25, 0x4F);
  WinSchliessen(nullptr);
  EXPECT_TRUE(Snapshot() == before);
}

}  // namespace
