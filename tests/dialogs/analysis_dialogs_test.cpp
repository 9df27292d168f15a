// The search and protocol windows: layout, the keys of radio groups and typed fields mixed,
// what they return or write back, and the values they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analysis_settings.h"
#include "dialogs/option_dialog_fixture.h"
#include "dialogs/protocol_dialog.h"
#include "dialogs/search_dialog.h"
#include "platform/cp437.h"

namespace {

constexpr uint16_t kAltM = 0x86D, kAltW = 0x877;

class AnalysisDialogTest : public OptionDialogsFixture {
 protected:
  void SetUp() override {
    OptionDialogsFixture::SetUp();
    CfgAnalysisReset();
    DlgSearchReset();
  }
  // The bulleted item of a radio group whose first item is on client row firstRow.
  int Bullet(int groupX, int firstRow, int items) const {
    for (int i = 0; i < items; ++i)
      if (Char(groupX + 2, firstRow + i) == kBullet) return i;
    return -1;
  }
  // The error box's message, and a key to close it.
  void ExpectBox(const std::string& text) {
    keys->Then([text] { EXPECT_EQ(VioZeileText(20, 8, static_cast<int>(text.size())), text); })
        .Push(KBD_SPACE);
  }
  void Backspaces(int n) {
    for (int i = 0; i < n; ++i) keys->Push(KBD_BACKSPACE);
  }
};

class SearchDialogTest : public AnalysisDialogTest {
 protected:
  void SetUp() override {
    AnalysisDialogTest::SetUp();
    Origin(8, 2);
  }
  std::string Preview() const { return Text(1, 13, 40); }
};

TEST_F(SearchDialogTest, TheSequenceIsTypedAndItsBytesShownBelowIt) {
  keys->Then([this] {
        EXPECT_NE(Text(-1, -1, 64).find(" Suchen "), std::string::npos);
        EXPECT_NE(Text(1, 1, 33).find(" Suchen nach "), std::string::npos);
        EXPECT_NE(Text(40, 1, 17).find(" Schnittstelle "), std::string::npos);
        EXPECT_EQ(Bullet(1, 2, 7), 0);
        EXPECT_EQ(Text(1, 18, 60).find("[ Ok ]") != std::string::npos, true);
        EXPECT_EQ(Attr(1, 12), ClrInput);
      })
      .Push(KBD_TAB)
      .Type("11 03 \"OK\"")
      .Then([this] { EXPECT_EQ(Preview().substr(0, 13), "= 11 03 4F 4B"); })
      .Type(" 0")
      .Then([this] { EXPECT_EQ(Preview().substr(0, 32), "Zeichen 12: eine Hex-Ziffer fehl"); })
      .Push({KBD_BACKSPACE, KBD_BACKSPACE})
      .Then([this] {
        EXPECT_EQ(Text(1, 12, 12), "11 03 \"OK\"  ");
        EXPECT_EQ(Preview().substr(0, 14), "= 11 03 4F 4B ");
      })
      .Push(KBD_ENTER);
  AnaQuery q;
  ASSERT_TRUE(DlgSearch(&q));
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(q.kind, AnaFind::Bytes);
  EXPECT_EQ(q.port, 0);
  EXPECT_EQ(q.bytes, (std::vector<uint8_t>{0x11, 0x03, 0x4F, 0x4B}));
}

TEST_F(SearchDialogTest, LettersChooseTheKindAndThePortAndTheTimeIsTaken) {
  keys->Push({'l', '2', kAltM});
  Backspaces(3);
  keys->Type("250").Push(KBD_ENTER);
  AnaQuery q;
  ASSERT_TRUE(DlgSearch(&q));
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(q.kind, AnaFind::SlowReply);
  EXPECT_EQ(q.port, 2);
  EXPECT_EQ(q.ms, 250u);
  EXPECT_TRUE(q.bytes.empty());
}

TEST_F(SearchDialogTest, WhatCannotBeReadIsNamedAndTheWindowStaysAtItsField) {
  keys->Push(KBD_ENTER);  // nothing typed
  ExpectBox("Bytefolge: keine Bytefolge eingegeben");
  keys->Type("11 0").Push(KBD_ENTER);  // the field has the focus again
  ExpectBox("Bytefolge: Zeichen 4: eine Hex-Ziffer fehlt");
  keys->Type("3").Push(KBD_ENTER);
  AnaQuery q;
  ASSERT_TRUE(DlgSearch(&q));
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(q.bytes, (std::vector<uint8_t>{0x11, 0x03}));

  keys->Push({'s', kAltM});
  Backspaces(3);
  keys->Push(KBD_ENTER);
  ExpectBox("Zeit: 0 bis 3600000 ms eingeben");
  keys->Type("1500").Push(KBD_ENTER);
  ASSERT_TRUE(DlgSearch(&q));
  EXPECT_EQ(q.kind, AnaFind::Silence);
  EXPECT_EQ(q.ms, 1500u);
}

TEST_F(SearchDialogTest, ItOpensWithWhatWasAcceptedLastAndEscTakesNothing) {
  keys->Push({'r', '1', KBD_ENTER});
  AnaQuery q;
  ASSERT_TRUE(DlgSearch(&q));
  EXPECT_EQ(q.kind, AnaFind::Break);
  keys->Then([this] {
        EXPECT_EQ(Bullet(1, 2, 7), 1);
        EXPECT_EQ(Bullet(40, 2, 3), 1);
      })
      .Push({'p', KBD_ESC});
  AnaQuery other;
  EXPECT_FALSE(DlgSearch(&other));
  keys->Then([this] { EXPECT_EQ(Bullet(1, 2, 7), 1); }).Push(KBD_ESC);
  EXPECT_FALSE(DlgSearch(&other));
  EXPECT_FALSE(keys->overrun());
}

class ProtocolDialogTest : public AnalysisDialogTest {
 protected:
  void SetUp() override {
    AnalysisDialogTest::SetUp();
    Origin(10, 3);
  }
};

TEST_F(ProtocolDialogTest, PreselectsTheSettingsAndWritesThemBackOnOk) {
  cfgAnalysis = {CfgProtocol::Lines, CfgGapKind::Chars, 2500, 2, 500};
  keys->Then([this] {
        EXPECT_NE(Text(-1, -1, 60).find(" Protokoll "), std::string::npos);
        EXPECT_EQ(Bullet(1, 2, 5), 3);
        EXPECT_EQ(Bullet(30, 2, 3), 2);
        EXPECT_EQ(Bullet(1, 9, 3), 1);
        EXPECT_EQ(Text(37, 10, 4), "2.5 ");
        EXPECT_EQ(Text(29, 14, 4), "500 ");
        EXPECT_EQ(Text(1, 14, 27), "Höchste Antwortzeit in ms:"_cp + std::string(" "));
      })
      .Push({'r', '1', 'i', kAltW});
  Backspaces(3);
  keys->Type("1750").Push(KBD_ENTER);
  EXPECT_TRUE(DlgProtocol());
  EXPECT_FALSE(keys->overrun());
  const CfgAnalysis& a = cfgAnalysis;
  EXPECT_EQ(a.protocol, CfgProtocol::ModbusRtu);
  EXPECT_EQ(a.master, 1);
  EXPECT_EQ(a.gapKind, CfgGapKind::Micros);
  EXPECT_EQ(a.gapValue, 1750u);
  EXPECT_EQ(a.answerTimeoutMs, 500);
}

TEST_F(ProtocolDialogTest, ValuesOutOfRangeAreRefusedAndEscKeepsTheSettings) {
  const struct {
    char gapKind;  // the letter of the gap's item
    const char* gap;
    const char* timeout;
    const char* message;
  } cases[] = {
      {'z', "1000.5", "1000", "Rahmenpause: 0 bis 1000 Zeichenzeiten, z.B. 3.5"},
      {'z', "3.5.1", "1000", "Rahmenpause: 0 bis 1000 Zeichenzeiten, z.B. 3.5"},
      {'i', "60000001", "1000", "Rahmenpause: 0 bis 60000000 Mikrosekunden, z.B. 1750"},
      {'s', "", "0", "Antwortzeit: 1 bis 3600000 ms"},
      {'s', "", "3600001", "Antwortzeit: 1 bis 3600000 ms"},
      {'s', "", "", "Antwortzeit: 1 bis 3600000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CfgAnalysisReset();
    ResetScreen();
    keys->Push({static_cast<uint16_t>(c.gapKind), kAltW}).Type(c.gap).Push(KBD_TAB);
    Backspaces(4);
    keys->Type(c.timeout).Push(KBD_ENTER);
    ExpectBox(c.message);
    keys->Push(KBD_ESC);
    EXPECT_FALSE(DlgProtocol());
    EXPECT_FALSE(keys->overrun());
    const CfgAnalysis d;
    EXPECT_EQ(cfgAnalysis.gapKind, d.gapKind);
    EXPECT_EQ(cfgAnalysis.answerTimeoutMs, d.answerTimeoutMs);
  }
}

}  // namespace
