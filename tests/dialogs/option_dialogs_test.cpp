// The interface, colour and time base dialogs: geometry, preselection, write-back, and the
// UART re-programming after the interface dialog is accepted, on the simulated PC.
#include "dialogs/option_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "dialogs/option_dialog_fixture.h"
#include "platform/cp437.h"

namespace {

constexpr uint16_t COM1 = 0x3F8, COM2 = 0x2F8;

struct Frame {
  const char* title;
  int left, top, right, bottom;
  int titleOffset;  // column of the title inside the top line
};

class OptionDialogTest : public OptionDialogsFixture {
 protected:
  // Checks a group's frame corners and its title on the screen of the open dialog.
  void ExpectFrame(const Frame& f) {
    EXPECT_EQ(Char(f.left, f.top), kTopLeft) << f.title;
    EXPECT_EQ(Char(f.right, f.top), kTopRight) << f.title;
    EXPECT_EQ(Char(f.left, f.bottom), kBottomLeft) << f.title;
    EXPECT_EQ(Char(f.right, f.bottom), kBottomRight) << f.title;
    EXPECT_EQ(Char(f.left + 1, f.top), kHorizontal) << f.title;
    std::string top = Text(f.left, f.top, f.right - f.left + 1);
    EXPECT_EQ(top.find(f.title), static_cast<size_t>(f.titleOffset)) << f.title << ": " << top;
  }
  void ExpectButtons(int row, int ok, int cancel) {
    EXPECT_EQ(Text(ok, row, 6), "[ Ok ]");
    EXPECT_EQ(Text(cancel, row, 11), "[ Abbruch ]");
    EXPECT_EQ(Attr(ok, row), ClrHotkey);  // the focus mark starts on Ok
  }
  // The separator across the window at a client row, its ends on the frame.
  void ExpectSeparator(int row, int clientWidth) {
    EXPECT_EQ(Char(-1, row), kLeftTee);
    EXPECT_EQ(Char(clientWidth, row), kRightTee);
    for (int c = 0; c < clientWidth; ++c) ASSERT_EQ(Char(c, row), kHorizontal) << c;
    EXPECT_EQ(Attr(0, row), ClrWindow);
  }
  // Index of the bulleted item of a group whose first item is on client row firstRow.
  int Bullet(int groupX, int firstRow, int items) {
    int found = -1;
    for (int i = 0; i < items; ++i)
      if (Char(groupX + 2, firstRow + i) == kBullet) {
        if (found >= 0) return -2;  // two bullets
        found = i;
      }
    return found;
  }
};

TEST_F(OptionDialogTest, InterfaceWindowLayout) {
  Origin(11, 4);
  keys->Then([&] {
    EXPECT_NE(VioZeileText(4).find(" Schnittstellen-Parameter "), std::string::npos);
    const Frame frames[] = {
        {" Baud Rate ", 1, 1, 15, 10, 2},  {" Datenbits ", 17, 1, 35, 4, 4},
        {" Parität "_cp, 36, 1, 54, 5, 5}, {" Stopbits ", 17, 7, 33, 10, 4},
        {" RTS ", 36, 7, 44, 10, 2},       {" DTR ", 46, 7, 54, 10, 2},
    };
    for (const auto& f : frames) ExpectFrame(f);
    ExpectButtons(12, 13, 32);
    ExpectSeparator(11, 56);
    EXPECT_EQ(Text(2, 2, 7), "( ) 300");
    EXPECT_EQ(Text(2, 2 + 4, 8), "(\x07) 4800");
    EXPECT_EQ(Text(18, 3, 16), "(\x07) 8 Datenbits ");
    EXPECT_EQ(Text(37, 2, 16), "(\x07) Ungerade    ");
    EXPECT_EQ(Text(37, 4, 9), "( ) Keine");
    EXPECT_EQ(Text(18, 9, 14), "( ) 2 Stopbits");
    EXPECT_EQ(Text(37, 8, 7), "(\x07) Ein");  // RTS on
    EXPECT_EQ(Text(47, 9, 7), "(\x07) Aus");  // DTR off
    // Hotkey letters: the second 0 of 300, the t of Stopbits.
    EXPECT_EQ(Attr(8, 2), ClrHotkey);
    EXPECT_EQ(Attr(7, 2), ClrWindow);
    EXPECT_EQ(Attr(25, 9), ClrHotkey);
    EXPECT_EQ(Attr(41, 8), ClrWindow);  // RTS has no hotkey
  });
  keys->Push(KBD_ESC);
  DlgInterface();
  EXPECT_FALSE(keys->overrun());
}

TEST_F(OptionDialogTest, InterfaceHotkeysSelectTheirItems) {
  struct Case {
    uint16_t key;
    int16_t CfgSettings::*field;
    int16_t value;
  } cases[] = {
      {'0', &CfgSettings::baudIndex, 0},       {'6', &CfgSettings::baudIndex, 1},
      {'2', &CfgSettings::baudIndex, 2},       {'4', &CfgSettings::baudIndex, 3},
      {'8', &CfgSettings::baudIndex, 4},       {'9', &CfgSettings::baudIndex, 5},
      {'1', &CfgSettings::baudIndex, 6},       {0x833, &CfgSettings::baudIndex, 7},
      {'d', &CfgSettings::dataBitsIndex, 0},   {'B', &CfgSettings::dataBitsIndex, 1},
      {'u', &CfgSettings::parityIndex, 0},     {'g', &CfgSettings::parityIndex, 1},
      {'k', &CfgSettings::parityIndex, 2},     {'s', &CfgSettings::stopBitsIndex, 0},
      {0x874, &CfgSettings::stopBitsIndex, 1},
  };
  for (auto c : cases) {
    CfgReset();
    cfgSettings.baudIndex = 2;
    cfgSettings.dataBitsIndex = 1;
    cfgSettings.parityIndex = 1;
    cfgSettings.stopBitsIndex = 1;
    if (c.value == cfgSettings.*c.field) cfgSettings.*c.field = static_cast<int16_t>(1 - c.value);
    ResetScreen();
    keys->Push({c.key, KBD_ENTER});
    DlgInterface();
    EXPECT_EQ(cfgSettings.*c.field, c.value) << std::hex << c.key;
    EXPECT_FALSE(keys->overrun());
  }
}

TEST_F(OptionDialogTest, NineSelects9600AndTakesTheFocusThere) {
  cfgSettings.parityIndex = 0;
  keys->Push({KBD_TAB, KBD_TAB, '9'})
      .Then([&] {
        Origin(11, 4);
        EXPECT_EQ(Bullet(1, 2, 8), 5);
        EXPECT_EQ(Cursor(), std::make_pair(3, 2 + 5));
      })
      .Push({KBD_DOWN, 'k', KBD_ENTER});
  DlgInterface();
  EXPECT_EQ(cfgSettings.baudIndex, 6);  // DOWN acted in the baud rate group
  EXPECT_EQ(cfgSettings.parityIndex, 2);
  for (int com = 1; com <= 2; ++com) {
    EXPECT_EQ(sim.Uart(com).Divisor(), 6);
    EXPECT_EQ(sim.Uart(com).Lcr(), 0x03);  // 8 bits, no parity, 1 stop bit
  }
}

TEST_F(OptionDialogTest, EscLeavesSettingsAndUartsAlone) {
  CfgSettings before = cfgSettings;
  keys->Push({'9', 'k', 't', KBD_TAB, KBD_DOWN, KBD_ESC});
  DlgInterface();
  EXPECT_TRUE(sim.writes.empty());
  EXPECT_EQ(cfgSettings.baudIndex, before.baudIndex);
  EXPECT_EQ(cfgSettings.parityIndex, before.parityIndex);
  EXPECT_EQ(cfgSettings.stopBitsIndex, before.stopBitsIndex);
  EXPECT_EQ(cfgSettings.dataBitsIndex, before.dataBitsIndex);
  EXPECT_FALSE(keys->overrun());
}

TEST_F(OptionDialogTest, ReturnReprogramsBothUartsEvenUnchanged) {
  keys->Push(KBD_ENTER);
  DlgInterface();
  // The divisor of 4800 Bd written again into both ports, DLAB set around it.
  EXPECT_EQ(sim.WritesTo(COM1 + 0), std::vector<uint8_t>{24});
  EXPECT_EQ(sim.WritesTo(COM2 + 0), std::vector<uint8_t>{24});
  EXPECT_EQ(sim.WritesTo(COM1 + 3), (std::vector<uint8_t>{0x8B, 0x0B}));
  EXPECT_EQ(sim.WritesTo(COM2 + 3), (std::vector<uint8_t>{0x8B, 0x0B}));
}

TEST_F(OptionDialogTest, ButtonHotkeysEndTheDialogAfterThePause) {
  keys->Push({'9', 'o'});
  DlgInterface();
  EXPECT_EQ(cfgSettings.baudIndex, 5);
  EXPECT_EQ(sim.Uart(1).Divisor(), 12);
  EXPECT_EQ(keys->sleeps(), 1);

  ResetScreen();
  sim.writes.clear();
  keys->Push({'1', 'a'});
  DlgInterface();
  EXPECT_EQ(cfgSettings.baudIndex, 5);
  EXPECT_TRUE(sim.writes.empty());
  EXPECT_EQ(keys->sleeps(), 1);
}

TEST_F(OptionDialogTest, SettingOutsideTheItemsPreselectsTheNearestItem) {
  struct Case {
    int16_t CfgSettings::*field;
    int16_t stored;
    int groupX, firstRow, items;
    int16_t accepted;
  } cases[] = {
      {&CfgSettings::baudIndex, 8, 1, 2, 8, 7},  // 115200 Bd is not offered
      {&CfgSettings::baudIndex, -3, 1, 2, 8, 0}, {&CfgSettings::parityIndex, -1, 36, 2, 3, 0},
      {&CfgSettings::rtsMode, 5, 36, 8, 2, 1},   {&CfgSettings::dtrMode, -2, 46, 8, 2, 0},
  };
  for (auto c : cases) {
    for (uint16_t key : {KBD_ESC, KBD_ENTER}) {
      CfgReset();
      cfgSettings.*c.field = c.stored;
      ResetScreen();
      Origin(11, 4);
      keys->Then([&] { EXPECT_EQ(Bullet(c.groupX, c.firstRow, c.items), c.accepted); }).Push(key);
      DlgInterface();
      EXPECT_EQ(cfgSettings.*c.field, key == KBD_ESC ? c.stored : c.accepted) << c.stored;
    }
  }
}

TEST_F(OptionDialogTest, ColourWindowLayout) {
  Origin(0, 2);
  keys->Then([&] {
    EXPECT_NE(VioZeileText(2).find(" Farben "), std::string::npos);
    const Frame frames[] = {{" COM1 ", 1, 1, 17, 15, 6},
                            {" COM1 Zeit ", 21, 1, 37, 15, 3},
                            {" COM2 ", 41, 1, 57, 15, 6},
                            {" COM2 Zeit ", 61, 1, 77, 15, 3}};
    for (const auto& f : frames) ExpectFrame(f);
    ExpectButtons(18, 20, 46);
    ExpectSeparator(17, 78);
    EXPECT_EQ(Text(2, 2, 10), "( ) Kobalt");
    EXPECT_EQ(Text(2, 14, 13), "( ) Hellweiss");
    // The stored defaults 12, 14, 11, 15.
    EXPECT_EQ(Text(2, 2 + 9, 11), "(\x07) Hellrot");
    EXPECT_EQ(Bullet(21, 2, 13), 11);
    EXPECT_EQ(Bullet(41, 2, 13), 8);
    EXPECT_EQ(Bullet(61, 2, 13), 12);
  });
  keys->Push(KBD_ESC);
  DlgColours();
}

TEST_F(OptionDialogTest, ColourIsItemIndexPlusThree) {
  cfgSettings.colourCom1 = 3;
  cfgSettings.colourCom1Overflow = 7;
  cfgSettings.colourCom2 = 11;
  cfgSettings.colourCom2Overflow = 15;
  Origin(0, 2);
  keys->Then([&] {
    EXPECT_EQ(Bullet(1, 2, 13), 0);
    EXPECT_EQ(Bullet(21, 2, 13), 4);
    EXPECT_EQ(Bullet(41, 2, 13), 8);
    EXPECT_EQ(Bullet(61, 2, 13), 12);
  });
  keys->Push({KBD_DOWN, KBD_TAB, KBD_DOWN, KBD_TAB, KBD_DOWN, KBD_TAB, KBD_DOWN, KBD_ENTER});
  DlgColours();
  EXPECT_EQ(cfgSettings.colourCom1, 4);
  EXPECT_EQ(cfgSettings.colourCom1Overflow, 8);
  EXPECT_EQ(cfgSettings.colourCom2, 12);
  EXPECT_EQ(cfgSettings.colourCom2Overflow, 3);  // wrapped from Hellweiss to Kobalt

  // Hellrot (12) up nine items is Kobalt, stored as 3.
  ResetScreen();
  cfgSettings.colourCom1 = 12;
  for (int i = 0; i < 9; ++i) keys->Push(KBD_UP);
  keys->Push(KBD_ENTER);
  DlgColours();
  EXPECT_EQ(cfgSettings.colourCom1, 3);
}

TEST_F(OptionDialogTest, ColourOutsideThreeToFifteenPreselectsTheNearestColour) {
  cfgSettings.colourCom1 = 0;
  cfgSettings.colourCom1Overflow = -7;
  cfgSettings.colourCom2 = 16;
  cfgSettings.colourCom2Overflow = 300;
  Origin(0, 2);
  keys->Then([&] {
    EXPECT_EQ(Bullet(1, 2, 13), 0);
    EXPECT_EQ(Bullet(21, 2, 13), 0);
    EXPECT_EQ(Bullet(41, 2, 13), 12);
    EXPECT_EQ(Bullet(61, 2, 13), 12);
    // Nothing drawn below the last item of a group.
    EXPECT_EQ(Char(3, 15), kHorizontal);
  });
  keys->Push(KBD_ESC);
  DlgColours();
  EXPECT_EQ(cfgSettings.colourCom1, 0);  // cancelled: kept as it was
  EXPECT_EQ(cfgSettings.colourCom2Overflow, 300);

  ResetScreen();
  keys->Push(KBD_ENTER);
  DlgColours();
  EXPECT_EQ(cfgSettings.colourCom1, 3);
  EXPECT_EQ(cfgSettings.colourCom1Overflow, 3);
  EXPECT_EQ(cfgSettings.colourCom2, 15);
  EXPECT_EQ(cfgSettings.colourCom2Overflow, 15);
}

TEST_F(OptionDialogTest, TimeBaseWindowPreselectsAndWritesBack) {
  cfgSettings.timeBase = 3;
  Origin(13, 4);
  keys->Then([&] {
    EXPECT_NE(VioZeileText(4).find(" Zeiteinstellungen "), std::string::npos);
    ExpectFrame({" Zeitbasis ", 3, 1, 17, 7, 2});
    ExpectButtons(9, 2, 9);
    EXPECT_EQ(Char(-1, 8), 0xB3);  // no separator above the buttons
    EXPECT_EQ(Text(4, 2, 11), "( )  10 us ");
    EXPECT_EQ(Text(4, 2 + 3, 11), "(\x07)   1 s  ");
  });
  keys->Push(KBD_ENTER);
  DlgTimeBase();
  EXPECT_EQ(cfgSettings.timeBase, 3);

  ResetScreen();
  keys->Push({KBD_DOWN, KBD_ENTER});
  DlgTimeBase();
  EXPECT_EQ(cfgSettings.timeBase, 4);

  ResetScreen();
  cfgSettings.timeBase = -100;  // passes the settings file's clamp
  keys->Then([&] { EXPECT_EQ(Bullet(3, 2, 5), 0); }).Push(KBD_ESC);
  DlgTimeBase();
  EXPECT_EQ(cfgSettings.timeBase, -100);
}

TEST_F(OptionDialogTest, ClosingRestoresTheScreen) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) VioZeichen(c, r, static_cast<uint8_t>('a' + (c + r) % 26), 0x17);
  std::vector<VioCell> before = vioScreen.cells;
  for (auto dialog : {DlgInterface, DlgColours, DlgTimeBase}) {
    keys->Push({KBD_DOWN, KBD_ENTER});
    dialog();
    EXPECT_EQ(vioScreen.cells, before);
    EXPECT_FALSE(vioScreen.cursorVisible);
  }
}

TEST_F(OptionDialogTest, WindowThatDoesNotFitDoesNothing) {
  VioTerminal(40, 25, true);
  VioInit(40, 25);
  CfgSettings before = cfgSettings;
  keys->Push({KBD_DOWN, KBD_ENTER});
  DlgInterface();
  DlgColours();
  EXPECT_EQ(keys->remaining(), 2);  // no key taken
  EXPECT_TRUE(sim.writes.empty());
  EXPECT_EQ(cfgSettings.baudIndex, before.baudIndex);
  EXPECT_EQ(cfgSettings.colourCom1, before.colourCom1);
}

TEST_F(OptionDialogTest, DataReceivedWhileTheDialogIsOpenStaysQueued) {
  keys->Push({'9', KBD_DOWN}).Then([&] { sim.DeliverByte(1, 0x55); }).Push(KBD_ENTER).Then([&] {
    sim.DeliverByte(2, 0xAA);
  });
  keys->Push(KBD_ESC);
  DlgInterface();
  DlgTimeBase();
  ASSERT_EQ(Queued(), 2);
  EXPECT_EQ(DataAt(0), 0x55);
  EXPECT_EQ(DataAt(1), 0xAA);
  EXPECT_EQ(FlagsAt(1) & CAP_COM2, CAP_COM2);
}

}  // namespace
