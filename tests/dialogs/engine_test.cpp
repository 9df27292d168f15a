// The dialog engine on the virtual screen with scripted keys: layout of radio groups and the
// button row, and the focus, selection and hotkey rules of DlgRun.
#include "dialogs/engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "dialogs/option_dialog_fixture.h"

namespace {

DlgItem gColourItems[] = {
    {"( ) #Rot", 0, 0}, {"( ) #Gruen", 0, 0}, {"( ) Blau", 0, 0}, {nullptr, 0, 0}};
DlgItem gNumberItems[] = {{"( ) #1 Eins", 0, 0}, {"( ) #2 Zwei", 0, 0}, {nullptr, 0, 0}};

constexpr int kWinCol = 10, kWinRow = 5, kWinWidth = 40, kWinHeight = 12;
constexpr int kButtonRow = kWinHeight - 3;
// Client columns of "[ Ok ]" and "[ Abbruch ]" in a window 40 wide: gap (40 - 19) / 3 = 7.
constexpr int kOkCol = 7, kCancelCol = 20;

class DlgEngineTest : public OptionDialogsFixture {
 protected:
  // Two radio groups (colour at (1,1), number at (14,1)) and the buttons.
  void Build(int colour, int number) {
    window = DlgOpenWindow(kWinCol, kWinRow, kWinWidth, kWinHeight, " Test ");
    ASSERT_NE(window.handle, nullptr);
    Origin(kWinCol, kWinRow);
    count = 0;
    gColourItems[0].value = static_cast<uint16_t>(colour);
    DlgBuildGroup(1, 1, groups, window, gColourItems, &count, " Farbe ", DlgKindRadio);
    gNumberItems[0].value = static_cast<uint16_t>(number);
    DlgBuildGroup(14, 1, groups, window, gNumberItems, &count, " Zahl ", DlgKindRadio);
    DlgBuildGroup(0, 0, groups, window, DlgOkCancelItems, &count, "", DlgKindButtons);
  }
  int Run() { return DlgRun(groups, count); }
  int Colour() const { return DlgSelected(groups[0]); }
  int Number() const { return DlgSelected(groups[1]); }
  // The focus mark: the brackets of the current button in ClrHotkey, the others in ClrWindow.
  int MarkedButton() const {
    bool ok = Attr(kOkCol, kButtonRow) == ClrHotkey && Attr(kOkCol + 5, kButtonRow) == ClrHotkey;
    bool cancel =
        Attr(kCancelCol, kButtonRow) == ClrHotkey && Attr(kCancelCol + 10, kButtonRow) == ClrHotkey;
    return ok && !cancel ? 0 : cancel && !ok ? 1 : -1;
  }

  DlgWindow window;
  DlgGroup groups[3] = {};
  int count = 0;
};

TEST_F(DlgEngineTest, ButtonRowIsSpreadOverTheWindowWidth) {
  struct Case {
    int width, ok, cancel, gap;
  } cases[] = {{80, 20, 46, 20}, {58, 13, 32, 13}, {24, 2, 9, 1}};
  for (auto c : cases) {
    ResetScreen();
    DlgWindow w = DlgOpenWindow(0, 2, c.width, 10, " B ");
    ASSERT_NE(w.handle, nullptr);
    Origin(0, 2);
    DlgGroup g[1];
    int n = 0;
    DlgBuildGroup(0, 0, g, w, DlgOkCancelItems, &n, "", DlgKindButtons);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(DlgKind(g[0]), DlgKindButtons);
    EXPECT_EQ(DlgItemCount(g[0]), 2);
    EXPECT_EQ(g[0].x, c.ok) << c.width;
    EXPECT_EQ(g[0].y, 7);
    EXPECT_EQ(g[0].width, 17 + c.gap);
    EXPECT_EQ(DlgOkCancelItems[0].value, c.ok);
    EXPECT_EQ(DlgOkCancelItems[1].value, c.cancel);
    EXPECT_EQ(Text(c.ok, 7, 6), "[ Ok ]") << c.width;
    EXPECT_EQ(Text(c.cancel, 7, 11), "[ Abbruch ]") << c.width;
    // Hotkey letters, and the focus mark on "Ok".
    EXPECT_EQ(Attr(c.ok + 2, 7), ClrHotkey);
    EXPECT_EQ(Attr(c.cancel + 2, 7), ClrHotkey);
    EXPECT_EQ(Attr(c.ok + 1, 7), ClrWindow);
    EXPECT_EQ(Attr(c.ok, 7), ClrHotkey);
    EXPECT_EQ(Attr(c.ok + 5, 7), ClrHotkey);
    EXPECT_EQ(Attr(c.cancel, 7), ClrWindow);
    EXPECT_EQ(Attr(c.cancel + 10, 7), ClrWindow);
    EXPECT_EQ(DlgOkCancelItems[0].hotkey, 'O');
    EXPECT_EQ(DlgOkCancelItems[1].hotkey, 'A');
  }
}

TEST_F(DlgEngineTest, RadioGroupIsFramedTitledAndMarked) {
  Build(2, 0);
  // " Farbe ": width max(10, 7 + 2) + 2 = 12, three items + 2 rows.
  EXPECT_EQ(groups[0].width, 12);
  EXPECT_EQ(groups[0].height, 5);
  EXPECT_EQ(Char(1, 1), kTopLeft);
  EXPECT_EQ(Char(12, 1), kTopRight);
  EXPECT_EQ(Char(1, 5), kBottomLeft);
  EXPECT_EQ(Char(12, 5), kBottomRight);
  // The title from frame column + (12 - 7 - 1) / 2 + 1.
  EXPECT_EQ(Text(1, 1, 12), "\xDA\xC4\xC4 Farbe \xC4\xBF");
  EXPECT_EQ(Text(2, 2, 8), "( ) Rot ");
  EXPECT_EQ(Text(2, 3, 9), "( ) Gruen");
  EXPECT_EQ(Attr(6, 2), ClrHotkey);  // the R of Rot
  EXPECT_EQ(Attr(7, 2), ClrWindow);
  EXPECT_EQ(Attr(6, 4), ClrWindow);  // Blau has no hotkey
  EXPECT_EQ(Char(3, 4), kBullet);    // preselected item 2
  EXPECT_EQ(Char(3, 2), ' ');
  EXPECT_EQ(gColourItems[0].value, 0);  // the preselection is consumed
  EXPECT_EQ(Colour(), 2);
  EXPECT_EQ(DlgKind(groups[0]), DlgKindRadio);
  EXPECT_EQ(DlgItemCount(groups[0]), 3);
  EXPECT_EQ(gColourItems[1].hotkey, 'G');
  EXPECT_EQ(gNumberItems[1].hotkey, '2');
  EXPECT_EQ(gColourItems[2].hotkey, 0);
}

TEST_F(DlgEngineTest, OtherKindAddsNoElement) {
  window = DlgOpenWindow(kWinCol, kWinRow, kWinWidth, kWinHeight, " Test ");
  std::vector<VioCell> before = vioScreen.cells;
  DlgBuildGroup(1, 1, groups, window, gColourItems, &count, " X ", 3);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vioScreen.cells, before);
}

TEST_F(DlgEngineTest, KeysMoveFocusAndSelection) {
  struct Case {
    const char* rule;
    int colour, number;  // preselection
    std::vector<uint16_t> keys;
    int result, colourAfter, numberAfter;
  } cases[] = {
      {"DOWN on the last item selects the first", 2, 0, {KBD_DOWN, KBD_ENTER}, DlgAccept, 0, 0},
      {"UP on the first item selects the last", 0, 0, {KBD_UP, KBD_ENTER}, DlgAccept, 2, 0},
      {"SPACE steps like DOWN", 1, 0, {KBD_SPACE, KBD_SPACE, KBD_ENTER}, DlgAccept, 0, 0},
      {"RETURN in the second group accepts", 0, 0, {KBD_TAB, KBD_DOWN, KBD_ENTER}, DlgAccept, 0, 1},
      {"CURSOR RIGHT and LEFT move like TAB",
       0,
       0,
       {KBD_RIGHT, KBD_LEFT, KBD_DOWN, KBD_ENTER},
       DlgAccept,
       1,
       0},
      {"RETURN on Ok accepts", 0, 0, {KBD_TAB, KBD_TAB, KBD_ENTER}, DlgAccept, 0, 0},
      {"RETURN on Abbruch cancels", 0, 0, {KBD_TAB, KBD_TAB, KBD_TAB, KBD_ENTER}, DlgCancel, 0, 0},
      {"TAB on the last button goes to the first group",
       0,
       0,
       {KBD_TAB, KBD_TAB, KBD_TAB, KBD_TAB, KBD_DOWN, KBD_ENTER},
       DlgAccept,
       1,
       0},
      {"SHIFT TAB on the first group enters the buttons on Abbruch",
       0,
       0,
       {KBD_SHIFT_TAB, KBD_ENTER},
       DlgCancel,
       0,
       0},
      {"SHIFT TAB on Abbruch goes to Ok",
       0,
       0,
       {KBD_SHIFT_TAB, KBD_SHIFT_TAB, KBD_ENTER},
       DlgAccept,
       0,
       0},
      {"SHIFT TAB on Ok goes to the last group",
       0,
       0,
       {KBD_SHIFT_TAB, KBD_LEFT, KBD_LEFT, KBD_DOWN, KBD_ENTER},
       DlgAccept,
       0,
       1},
      {"CURSOR UP on the buttons makes Ok current",
       0,
       0,
       {KBD_TAB, KBD_TAB, KBD_TAB, KBD_UP, KBD_ENTER},
       DlgAccept,
       0,
       0},
      {"SPACE on the buttons makes Ok current",
       0,
       0,
       {KBD_SHIFT_TAB, KBD_SPACE, KBD_ENTER},
       DlgAccept,
       0,
       0},
      {"ESC in a group cancels", 0, 0, {KBD_DOWN, KBD_ESC}, DlgCancel, 1, 0},
      {"ESC on the buttons cancels",
       0,
       0,
       {KBD_SHIFT_TAB, KBD_SHIFT_TAB, KBD_ESC},
       DlgCancel,
       0,
       0},
      {"a hotkey without ALT selects", 0, 0, {'g', KBD_ENTER}, DlgAccept, 1, 0},
      {"a hotkey in upper case selects", 0, 0, {'G', KBD_ENTER}, DlgAccept, 1, 0},
      {"a hotkey with ALT selects", 0, 0, {0x867, KBD_ENTER}, DlgAccept, 1, 0},
      {"a digit hotkey selects in another group", 0, 0, {'2', KBD_ENTER}, DlgAccept, 0, 1},
      {"a hotkey moves the focus to its group", 0, 0, {'2', KBD_UP, KBD_ENTER}, DlgAccept, 0, 0},
      {"a hotkey from the buttons selects and moves the focus",
       0,
       0,
       {KBD_SHIFT_TAB, 'g', KBD_DOWN, KBD_ENTER},
       DlgAccept,
       2,
       0},
      {"a key that is no hotkey changes nothing",
       0,
       0,
       {'x', 0x878, KBD_DOWN, KBD_ENTER},
       DlgAccept,
       1,
       0},
      {"o accepts", 1, 0, {'o'}, DlgAccept, 1, 0},
      {"O accepts from the buttons", 1, 0, {KBD_SHIFT_TAB, 'O'}, DlgAccept, 1, 0},
      {"a cancels", 1, 0, {KBD_DOWN, 'a'}, DlgCancel, 2, 0},
      {"ALT+O accepts", 0, 0, {kAltO}, DlgAccept, 0, 0},
      {"ALT+A cancels", 0, 0, {kAltA}, DlgCancel, 0, 0},
  };
  for (const auto& c : cases) {
    ResetScreen();
    Build(c.colour, c.number);
    for (uint16_t k : c.keys) keys->Push(k);
    EXPECT_EQ(Run(), c.result) << c.rule;
    EXPECT_EQ(Colour(), c.colourAfter) << c.rule;
    EXPECT_EQ(Number(), c.numberAfter) << c.rule;
    EXPECT_EQ(keys->remaining(), 0) << c.rule;
    EXPECT_FALSE(keys->overrun()) << c.rule;
    // Exactly one bullet per group, on the selected item; the cursor hidden at the end.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Char(3, 2 + i), i == c.colourAfter ? kBullet : ' ') << c.rule << " item " << i;
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(Char(16, 2 + i), i == c.numberAfter ? kBullet : ' ') << c.rule << " item " << i;
    EXPECT_FALSE(vioScreen.cursorVisible) << c.rule;
  }
}

TEST_F(DlgEngineTest, ButtonHotkeyShowsItsChoiceBeforeLeaving) {
  struct Case {
    uint16_t key;
    int result, marked;
  } cases[] = {{'o', DlgAccept, 0}, {'a', DlgCancel, 1}, {kAltA, DlgCancel, 1}};
  for (auto c : cases) {
    ResetScreen();
    Build(0, 0);
    keys->Push(c.key);
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(MarkedButton(), c.marked);
    EXPECT_EQ(DlgSelected(groups[2]), c.marked);
    EXPECT_EQ(keys->sleeps(), 1);
    EXPECT_GE(keys->sleptMs(), 270);  // five clock ticks
    EXPECT_LE(keys->sleptMs(), 280);
  }
  // Keys that end the dialog otherwise do not pause.
  ResetScreen();
  Build(0, 0);
  keys->Push(KBD_ENTER);
  EXPECT_EQ(Run(), DlgAccept);
  EXPECT_EQ(keys->sleeps(), 0);
}

TEST_F(DlgEngineTest, FocusMarkFollowsTheButtonRow) {
  Build(0, 0);
  keys->Push(KBD_SHIFT_TAB)
      .Then([&] {
        // Entered backwards: Abbruch is current, the cursor on its letter.
        EXPECT_EQ(MarkedButton(), 1);
        EXPECT_EQ(Cursor(), std::make_pair(kCancelCol + 2, kButtonRow));
        EXPECT_TRUE(vioScreen.cursorVisible);
      })
      .Push(KBD_TAB)
      .Then([&] {
        // TAB on the last button: back to the first group with Ok current.
        EXPECT_EQ(MarkedButton(), 0);
        EXPECT_EQ(Cursor(), std::make_pair(3, 2));  // on the bullet
      })
      .Push({KBD_DOWN})
      .Then([&] { EXPECT_EQ(Cursor(), std::make_pair(3, 3)); })
      .Push({KBD_TAB, KBD_TAB, KBD_RIGHT})
      .Then([&] { EXPECT_EQ(MarkedButton(), 1); })
      .Push(KBD_DOWN)
      .Then([&] {
        // Not for the buttons and no hotkey: Ok current again, the focus stays on the row.
        EXPECT_EQ(MarkedButton(), 0);
        EXPECT_EQ(Cursor(), std::make_pair(kOkCol + 2, kButtonRow));
      })
      .Push(KBD_ENTER);
  EXPECT_EQ(Run(), DlgAccept);
  EXPECT_EQ(Colour(), 1);
  EXPECT_FALSE(keys->overrun());
}

TEST(DlgGroupState, PacksKindCountAndSelection) {
  DlgGroup g{};
  g.state = DlgPackState(DlgKindButtons, 31, 0);
  DlgSetSelected(g, 17);
  EXPECT_EQ(DlgKind(g), DlgKindButtons);
  EXPECT_EQ(DlgItemCount(g), 31);
  EXPECT_EQ(DlgSelected(g), 17);
  EXPECT_EQ(g.state, 5 | 31 << 6 | 17 << 11);
}

}  // namespace
