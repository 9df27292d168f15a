// The trigger dialog: layout, the sequence editors' sub-fields and limits, the check box, the
// buttons, the focus order, and the trigger restart only after "Ok".
#include "dialogs/trigger_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture/trigger.h"
#include "core/settings.h"
#include "dialogs/option_dialog_fixture.h"

namespace {

using Pos = std::pair<int, int>;

class TrgDialogTest : public OptionDialogsFixture {
 protected:
  void SetUp() override {
    OptionDialogsFixture::SetUp();
    Origin(14, 2);
  }
  static void SetSequence(TrgSequence& s, std::vector<uint8_t> bytes, uint8_t port = 1) {
    s.port = port;
    s.length = static_cast<uint8_t>(bytes.size());
    std::memcpy(s.bytes, bytes.data(), bytes.size());
  }
  static std::vector<uint8_t> Bytes(const TrgSequence& s) {
    return std::vector<uint8_t>(s.bytes, s.bytes + s.length);
  }
  // Asserts the cursor position when the dialog asks for its next key.
  void ExpectCursor(Pos at, const char* where) {
    keys->Then([this, at, where] { EXPECT_EQ(Cursor(), at) << where; });
  }
  // The focus mark of the buttons: 0 Ok, 1 Abbruch, -1 neither or both.
  int MarkedButton() const {
    bool ok = Attr(11, 18) == ClrHotkey && Attr(16, 18) == ClrHotkey;
    bool cancel = Attr(28, 18) == ClrHotkey && Attr(38, 18) == ClrHotkey;
    return ok && !cancel ? 0 : cancel && !ok ? 1 : -1;
  }
  void Restarted(bool* restarted) {
    trgStarted = 1;
    trgStopPos = 2;
    DlgTrigger();
    *restarted = trgStarted == 0 && trgStopPos == 0;
  }
};

TEST_F(TrgDialogTest, WindowLayout) {
  SetSequence(cfgSettings.startTrigger, {'A', 'B', 0x0D}, 2);
  SetSequence(cfgSettings.stopTrigger, {0xFF}, 1);
  cfgSettings.triggerEnabled = 1;
  keys->Then([&] {
    EXPECT_NE(VioZeileText(2).find(" Triggerung "), std::string::npos);
    EXPECT_EQ(Text(1, 0, 20), "Startsequenzeingabe:");
    EXPECT_EQ(Text(1, 8, 19), "Stopsequenzeingabe:");
    EXPECT_EQ(Text(30, 0, 5), "COM 2");
    EXPECT_EQ(Text(30, 8, 5), "COM 1");
    EXPECT_EQ(Attr(34, 0), ClrInput);
    EXPECT_EQ(Attr(33, 0), ClrWindow);
    EXPECT_EQ(Text(1, 1, 5), "ASCII");
    EXPECT_EQ(Text(1, 3, 11), "Hexadezimal");
    EXPECT_EQ(Text(1, 2, 4), "AB\x0D ");
    EXPECT_EQ(Text(1, 4, 10), "41 42 0D  ");
    EXPECT_EQ(Text(1, 12, 4), "FF  ");
    // Entry fields: 48 x 1 and 48 x 3 cells.
    for (int part : {0, 8}) {
      for (int c = 1; c <= 48; ++c) {
        ASSERT_EQ(Attr(c, part + 2), ClrInput) << c;
        for (int r = 4; r <= 6; ++r) ASSERT_EQ(Attr(c, part + r), ClrInput) << c << " " << r;
      }
      EXPECT_EQ(Attr(0, part + 2), ClrWindow);
      EXPECT_EQ(Attr(49, part + 4), ClrWindow);
    }
    for (int row : {7, 15, 17}) {
      EXPECT_EQ(Char(-1, row), kLeftTee) << row;
      EXPECT_EQ(Char(25, row), kHorizontal) << row;
      EXPECT_EQ(Char(50, row), kRightTee) << row;
    }
    EXPECT_EQ(Text(1, 16, 26), "[X] Triggerung freigegeben");
    EXPECT_EQ(Attr(5, 16), ClrHotkey);
    EXPECT_EQ(Attr(6, 16), ClrWindow);
    EXPECT_EQ(Text(11, 18, 28), "[ Ok ]           [ Abbruch ]");
    EXPECT_EQ(Attr(13, 18), ClrHotkey);
    EXPECT_EQ(Attr(30, 18), ClrHotkey);
    EXPECT_EQ(Attr(14, 18), ClrWindow);
    EXPECT_EQ(MarkedButton(), 0);
    // Start editor entered forward: on the port digit.
    EXPECT_EQ(Cursor(), Pos(34, 0));
    EXPECT_TRUE(vioScreen.cursorVisible);
  });
  keys->Push(KBD_ESC);
  DlgTrigger();
  EXPECT_FALSE(keys->overrun());
}

TEST_F(TrgDialogTest, AsciiAndHexShowTheSameBytes) {
  keys->Push(KBD_TAB).Type("AB").Then([&] {
    EXPECT_EQ(Text(1, 4, 6), "41 42 ");
    EXPECT_EQ(Cursor(), Pos(3, 2));
  });
  keys->Push(KBD_TAB);
  ExpectCursor({7, 4}, "hex input after two bytes");
  keys->Type("0d").Then([&] {
    EXPECT_EQ(Text(1, 2, 4), "AB\x0D ");
    EXPECT_EQ(Text(1, 4, 10), "41 42 0D  ");
    EXPECT_EQ(Cursor(), Pos(10, 4));
  });
  keys->Push(KBD_ESC);
  DlgTrigger();
  // Edits are live: leaving with ESC keeps them.
  EXPECT_EQ(Bytes(cfgSettings.startTrigger), (std::vector<uint8_t>{'A', 'B', 0x0D}));
}

TEST_F(TrgDialogTest, HalfByteIsDroppedWhenTheFocusMoves) {
  keys->Push({KBD_TAB, KBD_TAB, '4'}).Then([&] {
    EXPECT_EQ(Char(1, 4), '4');
    EXPECT_EQ(Cursor(), Pos(2, 4));
  });
  keys->Push(KBD_TAB).Then([&] {
    EXPECT_EQ(Char(1, 4), ' ');  // nothing left on screen of the dropped digit
    EXPECT_EQ(cfgSettings.startTrigger.length, 0);
    EXPECT_EQ(Cursor(), Pos(34, 8));
  });
  // Back into the start sequence's hexadecimal area: a new pair, not "4" + "1".
  keys->Push(KBD_SHIFT_TAB);
  ExpectCursor({1, 4}, "start hex area entered backwards");
  keys->Type("12");
  // A half byte dropped by a sub-field change, too.
  keys->Push('7').Push(KBD_LEFT).Push(KBD_RIGHT).Type("3");
  keys->Push(KBD_ESC);
  DlgTrigger();
  EXPECT_EQ(Bytes(cfgSettings.startTrigger), (std::vector<uint8_t>{0x12}));
}

TEST_F(TrgDialogTest, BackspaceWalksBackOverRowsAndHalfBytes) {
  keys->Push({KBD_TAB, KBD_TAB}).Type("000102030405060708090a0b0c0d0e0F");
  ExpectCursor({1, 5}, "after the 16th byte");
  keys->Push(KBD_BACKSPACE).Then([&] {
    EXPECT_EQ(Cursor(), Pos(46, 4));
    EXPECT_EQ(cfgSettings.startTrigger.length, 15);
    EXPECT_EQ(Text(43, 4, 6), "0E    ");
  });
  keys->Push({'7'}).Then([&] { EXPECT_EQ(Cursor(), Pos(47, 4)); });
  keys->Push(KBD_BACKSPACE).Then([&] {
    EXPECT_EQ(Cursor(), Pos(46, 4));  // only the half byte went
    EXPECT_EQ(Char(46, 4), ' ');
    EXPECT_EQ(cfgSettings.startTrigger.length, 15);
  });
  keys->Push(KBD_SHIFT_TAB);
  ExpectCursor({16, 2}, "ASCII line after 15 bytes");
  keys->Push(KBD_BACKSPACE).Then([&] {
    EXPECT_EQ(Cursor(), Pos(15, 2));
    EXPECT_EQ(Text(43, 4, 6), "      ");
  });
  // On the port digit BACKSPACE does nothing.
  keys->Push({KBD_SHIFT_TAB, KBD_BACKSPACE});
  ExpectCursor({34, 0}, "port digit");
  keys->Push(KBD_ESC);
  DlgTrigger();
  EXPECT_EQ(cfgSettings.startTrigger.length, 14);
  EXPECT_EQ(cfgSettings.startTrigger.bytes[13], 0x0D);
}

TEST_F(TrgDialogTest, EmptySequenceTakesBackspaceOnlyForAHalfByte) {
  keys->Push({KBD_TAB, KBD_BACKSPACE});
  ExpectCursor({1, 2}, "empty ASCII line");
  keys->Push({KBD_TAB, 'c', KBD_BACKSPACE}).Then([&] {
    EXPECT_EQ(Char(1, 4), ' ');
    EXPECT_EQ(Cursor(), Pos(1, 4));
  });
  keys->Type("5a").Push(KBD_ESC);
  DlgTrigger();
  EXPECT_EQ(Bytes(cfgSettings.startTrigger), (std::vector<uint8_t>{0x5A}));
}

TEST_F(TrgDialogTest, TypedKeysByField) {
  // ASCII line: control keys become '.', special keys are ignored.
  keys->Push({KBD_TAB, 0x01, 'x', KBD_F1, KBD_HOME, 0x1F, 0x84, ' '});
  // Hexadecimal area: only hex digits.
  keys->Push(KBD_TAB).Type("g1 .x2");
  // Port digit of the stop sequence: only 1 and 2, the cursor stays.
  keys->Push({KBD_TAB, '3', '0', '2', 'a'}).Then([&] {
    EXPECT_EQ(Char(34, 8), '2');
    EXPECT_EQ(Cursor(), Pos(34, 8));
  });
  keys->Push(KBD_ESC);
  DlgTrigger();
  EXPECT_EQ(Bytes(cfgSettings.startTrigger),
            (std::vector<uint8_t>{'.', 'x', '.', 0x84, ' ', 0x12}));
  EXPECT_EQ(cfgSettings.stopTrigger.port, 2);
  EXPECT_EQ(cfgSettings.startTrigger.port, 1);
}

TEST_F(TrgDialogTest, SequenceStopsAt48Bytes) {
  SetSequence(cfgSettings.startTrigger, std::vector<uint8_t>(47, 'a'));
  keys->Push(KBD_TAB);
  ExpectCursor({48, 2}, "ASCII line with 47 bytes");
  keys->Type("bcd");
  ExpectCursor({49, 2}, "full ASCII line");
  keys->Push(KBD_TAB);
  ExpectCursor({49, 6}, "full hexadecimal area");
  keys->Type("12").Push(KBD_BACKSPACE);
  ExpectCursor({46, 6}, "last pair removed");
  keys->Type("4");
  ExpectCursor({47, 6}, "half of the last pair");
  keys->Type("5");
  ExpectCursor({49, 6}, "full again");
  keys->Type("6").Push(KBD_ESC);
  DlgTrigger();
  ASSERT_EQ(cfgSettings.startTrigger.length, 48);
  EXPECT_EQ(cfgSettings.startTrigger.bytes[46], 'a');
  EXPECT_EQ(cfgSettings.startTrigger.bytes[47], 0x45);
}

TEST_F(TrgDialogTest, FocusOrderForwardAndBackward) {
  SetSequence(cfgSettings.startTrigger, {1, 2, 3});
  SetSequence(cfgSettings.stopTrigger, std::vector<uint8_t>(20, 9));
  const std::pair<uint16_t, Pos> forward[] = {
      {KBD_TAB, {4, 2}},   {KBD_RIGHT, {10, 4}}, {KBD_TAB, {34, 8}},
      {KBD_TAB, {21, 10}}, {KBD_TAB, {13, 13}},  {KBD_TAB, {2, 16}},
      {KBD_TAB, {13, 18}}, {KBD_TAB, {30, 18}},  {KBD_RIGHT, {34, 0}},
  };
  for (auto [key, at] : forward) {
    keys->Push(key);
    ExpectCursor(at, "forward");
  }
  keys->Then([&] { EXPECT_EQ(MarkedButton(), 0); });
  const std::pair<uint16_t, Pos> backward[] = {
      {KBD_SHIFT_TAB, {30, 18}}, {KBD_LEFT, {13, 18}},      {KBD_SHIFT_TAB, {2, 16}},
      {KBD_LEFT, {13, 13}},      {KBD_SHIFT_TAB, {21, 10}}, {KBD_SHIFT_TAB, {34, 8}},
      {KBD_SHIFT_TAB, {10, 4}},  {KBD_LEFT, {4, 2}},        {KBD_LEFT, {34, 0}},
  };
  for (auto [key, at] : backward) {
    keys->Push(key);
    ExpectCursor(at, "backward");
  }
  // ALT+T from an editor and from "Abbruch": the check box, with "Ok" marked.
  keys->Push(kAltT);
  ExpectCursor({2, 16}, "ALT+T from the start editor");
  keys->Push({KBD_TAB, KBD_TAB, kAltT});
  ExpectCursor({2, 16}, "ALT+T from Abbruch");
  keys->Then([&] { EXPECT_EQ(MarkedButton(), 0); });
  keys->Push(KBD_ESC);
  DlgTrigger();
  EXPECT_FALSE(keys->overrun());
}

TEST_F(TrgDialogTest, ShiftTabOnStartPortReachesAbbruch) {
  keys->Push(KBD_TAB).Type("Z").Push({KBD_SHIFT_TAB, KBD_SHIFT_TAB}).Then([&] {
    EXPECT_EQ(MarkedButton(), 1);
    EXPECT_EQ(Cursor(), Pos(30, 18));
  });
  keys->Push(KBD_ENTER);
  bool restarted = true;
  Restarted(&restarted);
  EXPECT_FALSE(restarted);
  EXPECT_EQ(Bytes(cfgSettings.startTrigger), std::vector<uint8_t>{'Z'});
  EXPECT_FALSE(keys->overrun());
}

TEST_F(TrgDialogTest, CheckBoxKeys) {
  struct Case {
    int16_t before;
    uint16_t key;
    int16_t after;
  } cases[] = {
      {1, KBD_UP, 1},    {0, KBD_UP, 1},    {1, KBD_DOWN, 0}, {0, KBD_DOWN, 0},
      {0, KBD_SPACE, 1}, {1, KBD_SPACE, 0}, {1, 'x', 1},      {0, KBD_BACKSPACE, 0},
  };
  for (auto c : cases) {
    ResetScreen();
    cfgSettings.triggerEnabled = c.before;
    keys->Push({kAltT, c.key}).Then([&] {
      EXPECT_EQ(Char(2, 16), c.after ? 'X' : ' ') << c.before << " " << c.key;
      EXPECT_EQ(Cursor(), Pos(2, 16));
    });
    keys->Push(KBD_ESC);
    DlgTrigger();
    EXPECT_EQ(cfgSettings.triggerEnabled, c.after) << c.before << " " << c.key;
  }
}

TEST_F(TrgDialogTest, OnlyOkRestartsTheTrigger) {
  struct Case {
    const char* how;
    std::vector<uint16_t> keys;
    bool restart;
  } cases[] = {
      {"RETURN in an editor", {KBD_TAB, KBD_ENTER}, true},
      {"ALT+O in an editor", {KBD_TAB, KBD_TAB, kAltO}, true},
      {"ESC in an editor", {KBD_ESC}, false},
      {"ALT+A in an editor", {KBD_TAB, kAltA}, false},
      {"RETURN on the check box", {kAltT, KBD_ENTER}, true},
      {"ESC on the check box", {kAltT, KBD_ESC}, false},
      {"ALT+O on the check box", {kAltT, kAltO}, true},
      {"ALT+A on the check box", {kAltT, kAltA}, false},
      {"RETURN on Ok", {kAltT, KBD_TAB, KBD_ENTER}, true},
      {"RETURN on Abbruch", {kAltT, KBD_TAB, KBD_TAB, KBD_ENTER}, false},
      {"ESC on Ok", {kAltT, KBD_TAB, KBD_ESC}, false},
      {"ALT+O on Abbruch", {KBD_SHIFT_TAB, kAltO}, true},
      {"ALT+A on Ok", {kAltT, KBD_TAB, kAltA}, false},
      {"a plain o on the buttons does nothing", {kAltT, KBD_TAB, 'o', 'a', KBD_ENTER}, true},
  };
  for (const auto& c : cases) {
    ResetScreen();
    for (uint16_t k : c.keys) keys->Push(k);
    bool restarted = false;
    Restarted(&restarted);
    EXPECT_EQ(restarted, c.restart) << c.how;
    EXPECT_EQ(keys->remaining(), 0) << c.how;
    EXPECT_FALSE(keys->overrun()) << c.how;
  }
}

TEST_F(TrgDialogTest, ClosingRestoresTheScreen) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) VioZeichen(c, r, static_cast<uint8_t>('a' + (c * r) % 26), 0x17);
  std::vector<VioCell> before = vioScreen.cells;
  keys->Push(KBD_TAB).Type("abc").Push(KBD_ENTER);
  DlgTrigger();
  EXPECT_EQ(vioScreen.cells, before);
  EXPECT_FALSE(vioScreen.cursorVisible);
}

TEST_F(TrgDialogTest, WindowThatDoesNotFitDoesNothing) {
  VioTerminal(60, 20, true);
  VioInit(60, 20);
  trgStarted = 1;
  keys->Push(KBD_ENTER);
  DlgTrigger();
  EXPECT_EQ(keys->remaining(), 1);
  EXPECT_EQ(trgStarted, 1);
}

}  // namespace
