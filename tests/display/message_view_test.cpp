// The message view on the virtual screen: its lines, colours and cut marks, the cursor and
// follow mode, what it draws again, and the whole-message window.
#include "display/message_view.h"

#include <gtest/gtest.h>

#include "analysis_view_fixture.h"
#include "platform/cp437.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/std.h"

namespace {

std::string Hex2(int v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

class MessageViewTest : public AnalysisViewTest {
 protected:
  void SetUp() override {
    AnalysisViewTest::SetUp();
    DspMessagesShow(true);
    DspRedrawFrame();
  }
  // The list position of the message on a row, -1 for a row without one.
  static int NumberOnRow(int row) {
    std::string text = Text(1, row, 6);
    if (text.find_first_not_of(' ') == std::string::npos) return -1;
    return std::stoi(text);
  }
  // The row whose cells carry the cursor bar, -1 when none.
  static int CursorRow() {
    for (int row = 2; row <= 23; ++row)
      if (Attr(0, row) == DSP_ATTR_CURSOR) return row;
    return -1;
  }
};

TEST_F(MessageViewTest, ARequestAndItsAnswerOneLineEach) {
  Exchange(5 * kMs + 5 * kUs);
  Quiet();
  const struct {
    int col;
    std::string text;
  } header[] = {{0, "Nachr #"}, {8, "Zeit R"},      {16, "COM"},    {20, "Länge"_cp},
                {26, "Daten"},  {51, "Prüfung"_cp}, {59, "Inhalt"}, {73, "  1 ms "}};
  for (const auto& h : header) EXPECT_EQ(Text(h.col, 1, h.text.size()), h.text) << h.col;
  EXPECT_EQ(Row(2).substr(0, 59), " 0      0        1      8 11 03 00 6B 00 03 76 87  ok      ");
  EXPECT_EQ(Row(2).substr(59, 13), "slave 17 fn 3");
  // Eleven bytes: seven and the mark; the answer's reply time before its summary; its time
  // counts from the request's first character (7 characters, the reply, its own first).
  EXPECT_EQ(Row(3).substr(0, 59), " 1      13       2     11 11 03 06 02 2B 00 00 \xAF   ok      ");
  EXPECT_EQ(Row(3).substr(59, 20), "5.00ms slave 17 fn 3");
  EXPECT_EQ(Char(79, 3), 0xAF);  // the summary goes on beyond the line
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(Attr(1, 3), 0x1B);  // COM2's colour on blue
  EXPECT_EQ(NumberOnRow(4), -1);
  EXPECT_TRUE(AttrRun(0, 4, 80, ClrData));
}

// What went wrong is in the error colour; the rest of the line keeps its port's colour.
TEST_F(MessageViewTest, BadChecksExceptionsUnansweredRequestsAndBreaksInTheErrorColour) {
  std::vector<uint8_t> bad = Rtu("03 00 6B 00 03");
  bad.back() ^= 0xFF;
  Send(1, Rtu("03 00 01 00 01"));                 // row 2: never answered
  Send(1, bad, 1500 * kMs);                       // 3: after its timeout ran out, a bad CRC
  Send(1, Rtu("04 00 00 00 01"));                 // 4
  Send(2, Rtu("84 02"));                          // 5: an exception
  Send(1, Rtu("03 00 00 00 01"));                 // 6
  Send(2, Rtu("03 02 00 07"));                    // 7: a good answer
  Event(2, end + 20 * kMs, LineEvent::Break, 0);  // 8
  Send(1, Rtu("03 00 00 00 01"));                 // 9: the cursor's
  Quiet();
  ASSERT_EQ(AnaMessageCount(), 8);
  DspMessagesEnd();
  Pass(false);
  constexpr uint8_t kCom1 = 0x1C, kCom2 = 0x1B, kError = DSP_ATTR_ERROR;
  const struct {
    int row;
    uint8_t port;  // the line's colour
    const char* check;
    uint8_t checkAttr, infoAttr;
  } cases[] = {
      {2, kCom1, "ok", kCom1, kError},
      {3, 0x1E, "Fehler", kError, kError},  // 1.5 s later: COM1's overflow colour
      {4, kCom1, "ok", kCom1, kCom1},
      {5, kCom2, "ok", kCom2, kError},
      {6, kCom1, "ok", kCom1, kCom1},
      {7, kCom2, "ok", kCom2, kCom2},
      {8, kCom2, "", kCom2, kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::string check = c.check;
    EXPECT_EQ(Text(51, c.row, check.size()), check);
    if (!check.empty()) {
      EXPECT_EQ(Attr(51, c.row), c.checkAttr);
    }
    EXPECT_EQ(Attr(59, c.row), c.infoAttr);
    EXPECT_EQ(Attr(1, c.row), c.port);
  }
  EXPECT_EQ(Text(26, 8, 2), "BR");
  EXPECT_EQ(Attr(26, 8), kCom2 | 0x80);
  EXPECT_EQ(Text(59, 8, 5), "Break");
}

TEST_F(MessageViewTest, ATimeThatDoesNotFitIsInTheOverflowColourAndAbsoluteOnRequest) {
  Send(1, Rtu("03 00 00 00 01"));
  Send(1, Rtu("03 00 00 00 01"), 400 * kMs);  // 408 ms after the first began: 255 ms at most
  Quiet();
  EXPECT_EQ(Text(8, 3, 5), ">255 ");
  EXPECT_EQ(Attr(1, 3), 0x10 | 14);  // COM1's time overflow colour
  DspMessagesSetAbsolute(true);
  Pass(false);
  EXPECT_EQ(Text(8, 1, 6), "Zeit A");
  EXPECT_EQ(Text(73, 1, 7), "       ");  // seconds: no unit of the time base
  EXPECT_EQ(Text(8, 2, 5), "0.00 ");
  char seconds[24];
  DspFormatSeconds(DspEventTimes(8).seconds, seconds);
  EXPECT_EQ(Text(8, 3, std::string(seconds).size()), seconds);
}

TEST_F(MessageViewTest, AsciiModeShowsTheCharactersAndCutsWhatDoesNotFit) {
  cfgAnalysis.protocol = CfgProtocol::Lines;
  AnaRestart();
  appState.asciiMode = 1;
  DspRedrawFrame();
  Send(1, ::Text("OK 1\r\n"));
  Send(2, ::Text("a line of thirty characters!\r\n"));
  Quiet();
  EXPECT_EQ(Text(26, 2, 6), "OKS1\r\n");
  EXPECT_EQ(Attr(28, 2), DSP_ATTR_CURSOR);  // the blank's letter, on the cursor bar
  EXPECT_EQ(Text(26, 3, 24),
            "aSlineSofSthirtySchara"
            "c\xAF");
  EXPECT_EQ(Attr(27, 3), DspColourMarked(11));  // the blank between "a" and "line"
  EXPECT_EQ(Text(20, 3, 5), "   30");
  EXPECT_EQ(Text(51, 3, 6), "-     ");
}

TEST_F(MessageViewTest, FollowModeKeepsTheLastMessageOnTheCursorAndAMoveBackEndsIt) {
  appState.followMode = 1;
  for (int i = 0; i < 30; ++i) Send(1, Rtu("06 00 01 00 " + std::to_string(10 + i)));
  Quiet();
  EXPECT_EQ(NumberOnRow(23), 29);
  EXPECT_EQ(CursorRow(), 23);
  EXPECT_EQ(NumberOnRow(2), 8);

  // Down at the end keeps following; a move back ends it.
  EXPECT_FALSE(DspMessagesMove(1));
  EXPECT_EQ(appState.followMode, 1);
  EXPECT_TRUE(DspMessagesMove(-1));
  EXPECT_EQ(appState.followMode, 0);
  const struct {
    const char* step;
    int by;  // 0: Home, 99: End
    int cursor, top;
  } steps[] = {
      {"Up", -1, 27, 8},           {"Page up", -22, 5, 0}, {"Up", -1, 4, 0},
      {"Page down", 22, 26, 8},    {"Down", 1, 27, 8},     {"Home", 0, 0, 0},
      {"Up at the top", -1, 0, 0}, {"End", 99, 29, 8},     {"Down at the end", 1, 29, 8},
  };
  Pass(false);
  for (const auto& s : steps) {
    if (s.by == 0)
      DspMessagesHome();
    else if (s.by == 99)
      DspMessagesEnd();
    else
      DspMessagesMove(s.by);
    Pass(false);
    EXPECT_EQ(DspMessagesCursor(), s.cursor) << s.step;
    EXPECT_EQ(NumberOnRow(2), s.top) << s.step;
    EXPECT_EQ(CursorRow(), 2 + s.cursor - s.top) << s.step;
  }
  // Browsing, new messages do not move the view.
  Send(1, Rtu("06 00 01 00 99"));
  Quiet();
  EXPECT_EQ(NumberOnRow(23), 29);
}

// Rows whose message is as it was are not written again: a mark left on one stays.
TEST_F(MessageViewTest, OnlyRowsThatChangedAreDrawnAgain) {
  Exchange();
  Exchange();
  Quiet();
  VioZeichen(0, 2, '#', 0x4E);
  VioZeichen(0, 5, '#', 0x4E);
  Pass();  // nothing new
  EXPECT_EQ(Char(0, 2), '#');
  Send(1, Rtu("03 00 00 00 01"));  // a new request: its own row only
  Pass();
  EXPECT_EQ(Char(0, 2), '#');
  EXPECT_EQ(Char(0, 5), '#');
  EXPECT_EQ(NumberOnRow(6), 4);
  // Its answer makes the request's row change (paired) and adds a row.
  Send(2, Rtu("03 02 00 07"));
  Quiet();
  EXPECT_EQ(NumberOnRow(7), 5);
  EXPECT_EQ(Char(0, 2), '#');
  EXPECT_EQ(Char(0, 5), '#');
  DspRedrawFrame();  // a cleared frame draws them all
  Pass(false);
  EXPECT_EQ(Char(0, 2), ' ');
  EXPECT_EQ(NumberOnRow(2), 0);
}

// The overflow rule moves the store's front: numbers change, the cursor's message does not.
TEST_F(MessageViewTest, TheCursorStaysOnItsMessageWhenTheStoreDropsItsOldest) {
  cfgSettings.minFreeKb = 120;  // fewer than 120 KB free: keep the newest 1 KB
  cfgSettings.rescueKb = 1;
  auto request = [](int i) { return Rtu("06 00 01 " + Hex2(i >> 8) + " " + Hex2(i & 0xFF)); };
  int i = 0;
  for (; i < 900; ++i) Send(1, request(i));
  Quiet();
  // The store keeps its newest 1024 events (128 requests) when it reaches 8192.
  DspMessagesMoveTo(AnaMessageCount() - 3);
  Pass(false);
  AnaBytes before = AnaMessageBytes(AnaMessageAt(DspMessagesCursor()));
  std::vector<uint8_t> bytes(before.begin(), before.end());
  uint64_t front = capStore.front;
  for (; i < 1100; ++i) Send(1, request(i));
  Quiet();
  ASSERT_GT(capStore.front, front);
  AnaBytes after = AnaMessageBytes(AnaMessageAt(DspMessagesCursor()));
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), bytes);
  EXPECT_EQ(NumberOnRow(CursorRow()), DspMessagesCursor());
}

TEST_F(MessageViewTest, ANewStoreStartsAtItsFirstMessage) {
  for (int i = 0; i < 40; ++i) Exchange();
  Quiet();
  DspMessagesEnd();
  Pass(false);
  CapStoreReset();
  Exchange();
  Quiet();
  EXPECT_EQ(DspMessagesCursor(), 0);
  EXPECT_EQ(NumberOnRow(2), 0);
  EXPECT_EQ(NumberOnRow(4), -1);
}

TEST_F(MessageViewTest, EnterShowsTheWholeMessageWithEveryByteAndItsTime) {
  Exchange(5 * kMs + 5 * kUs);
  Quiet();
  DspMessagesMoveTo(1);
  std::vector<std::string> shown;
  KbdScript keys;
  keys.Then([&] {
        for (int row = 1; row < 24; ++row) shown.push_back(VioZeileText(row, 3, 72));
      })
      .Push(KBD_ESC);
  DspMessagesOpen();
  EXPECT_FALSE(keys.overrun());
  ASSERT_EQ(shown.size(), 23u);
  EXPECT_NE(shown[0].find(" Nachricht 1 "), std::string::npos);
  auto line = [&](const std::string& text) {
    for (const std::string& s : shown)
      if (s.find(text) != std::string::npos) return s;
    return std::string();
  };
  EXPECT_NE(line("COM2, Antwort, 11 Bytes, Modbus RTU, Prüfung ok"_cp), "");
  EXPECT_NE(line("Anfrage: Nachricht 0, Antwortzeit 5.00ms"), "");
  EXPECT_NE(line("  slave 17"), "");
  EXPECT_NE(line("Zeit \xE6s  Abstand \xE6s"), "");
  // Byte, hex, name, its time since the first byte and since the one before, in us: one
  // character time (1041.7 us) apart, to the timer's clock.
  const char* names[] = {"<DC1>", "<ETX>", "<ACK>", "<STX>", "+"};
  for (int i = 0; i < 5; ++i) {
    std::string l = line(names[i]);
    ASSERT_NE(l, "") << names[i];
    unsigned nr = 0, hex = 0;
    unsigned long long since = 0, gap = 0;
    char name[8];
    int got = std::sscanf(l.c_str(), " %u %x %7s %llu %llu", &nr, &hex, name, &since, &gap);
    EXPECT_EQ(nr, static_cast<unsigned>(i));
    EXPECT_NEAR(static_cast<double>(since), 1041.67 * i, 2.0) << l;
    if (i > 0) {
      EXPECT_EQ(got, 5) << l;
      EXPECT_NEAR(static_cast<double>(gap), 1041.67, 2.0) << l;
    }
  }
}

TEST(DurationText, FitsSixCellsWithThreeDigits) {
  const struct {
    uint64_t ns;
    const char* text;
  } cases[] = {
      {0, "0\xE6s"},          {850000, "850\xE6s"},   {999999, "999\xE6s"}, {1000000, "1.00ms"},
      {9999000, "9.99ms"},    {10000000, "10.0ms"},   {123400000, "123ms"}, {1234000000, "1.23s"},
      {12340000000, "12.3s"}, {123000000000, "123s"},
  };
  for (const auto& c : cases) {
    char text[12];
    DspDurationText(c.ns, text);
    EXPECT_STREQ(text, c.text) << c.ns;
  }
}

}  // namespace
