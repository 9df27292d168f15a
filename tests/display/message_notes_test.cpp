// Notes in the message view: a line of their own in the note colour at their place (after a
// message they fell in, which stays whole), their time of day and their text for the screen;
// the cursor passes them by, follow mode shows them, a new store has none. The modem lines
// in the header while a port's lines are watched.
#include "display/message_notes.h"

#include <gtest/gtest.h>

#include "analysis_view_fixture.h"
#include "display/modem_lines.h"
#include "platform/cp437.h"
#include "platform/kit/utl.h"
#include "platform/sim/sim_machine.h"

namespace {

uint64_t gNowNs = 0;  // the kit's clock in the test

class MessageNotesTest : public AnalysisViewTest {
 protected:
  void SetUp() override {
    AnalysisViewTest::SetUp();
    DspMessagesShow(true);
    DspRedrawFrame();
  }
  // A note at this point of the recording, as the note key makes it.
  static void Note(const char* utf8, const char* clock = "14:03:27.512") {
    DspNoteAdd(DspNoteEventNow(), clock, utf8);
  }
  static int CursorRow() {
    for (int row = 2; row <= 23; ++row)
      if (Attr(0, row) == DSP_ATTR_CURSOR) return row;
    return -1;
  }
};

TEST_F(MessageNotesTest, ANoteIsALineOfItsOwnAtItsPlaceAndTheCursorPassesItBy) {
  std::vector<uint8_t> request = Rtu("03 00 6B 00 03");
  Send(1, std::vector<uint8_t>(request.begin(), request.begin() + 3));
  Note("mitten in der Anfrage");  // between two of its bytes: it follows the request
  Send(1, std::vector<uint8_t>(request.begin() + 3, request.end()), 0);
  Send(2, Rtu("03 06 02 2B 00 00 00 64"), 5 * kMs);
  Note("nach der Antwort");
  Quiet();
  ASSERT_EQ(AnaMessageCount(), 2);
  EXPECT_EQ(Row(2).substr(0, 28), " 0      0        1      8 11");
  EXPECT_EQ(Row(3), " Notiz  14:03:27.512 mitten in der Anfrage" + std::string(80 - 42, ' '));
  EXPECT_TRUE(AttrRun(0, 3, 80, DSP_ATTR_NOTE));
  EXPECT_EQ(Row(4).substr(0, 4), " 1  ");
  EXPECT_EQ(Row(5).substr(0, 37), " Notiz  14:03:27.512 nach der Antwort");
  EXPECT_EQ(CursorRow(), 2);
  DspMessagesMove(1);
  Pass(false);
  EXPECT_EQ(CursorRow(), 4);  // from the request to the answer
  EXPECT_EQ(DspMessagesCursor(), 1);
  DspMessagesMove(1);
  Pass(false);
  EXPECT_EQ(CursorRow(), 4);  // the last message
}

TEST_F(MessageNotesTest, TheTextIsShownAsGivenWithItsControlsNamedAndCutAtTheLinesEnd) {
  struct Case {
    const char* utf8;
    std::string screen;
  } cases[] = {
      {"Ventil \xC3\xB6"
       "ffnet",
       "Ventil \x94"
       "ffnet"},                                         // ö in code page 437
      {"a\tb\x1B[2J\r\n", "a<HT >b<ESC>[2J<CR ><LF >"},  // never acts on the terminal
      {"5 \xE2\x82\xAC", "5 ?"},                         // no euro sign in the code page
      {"\xF6"
       "ffnet",
       "<F6>ffnet"},  // no UTF-8 (another program's)
  };
  for (const Case& c : cases) EXPECT_EQ(DspNoteScreenText(c.utf8), c.screen) << c.utf8;
  Send(1, Rtu("03 00 6B 00 03"));
  Note(std::string(100, 'x').c_str());
  Quiet();
  EXPECT_EQ(Text(21, 3, 59), std::string(58, 'x') + "\xAF");
}

TEST_F(MessageNotesTest, FollowModeShowsTheNotesAfterTheLastMessageAndANewStoreHasNone) {
  appState.followMode = 1;
  for (int i = 0; i < 15; ++i) Exchange();
  Note("am Ende");
  Pass();
  EXPECT_EQ(Row(23).substr(0, 28), " Notiz  14:03:27.512 am Ende");
  EXPECT_EQ(CursorRow(), 22);  // the last message, the note under it
  EXPECT_EQ(Row(22).substr(0, 3), " 29");
  CapStoreReset();
  Pass();
  EXPECT_EQ(DspNoteCount(), 0u);
  EXPECT_EQ(Row(23), std::string(80, ' '));
}

// The lines of a watched port on the header's right in its colour where they are on; the
// unit of the relative times moves before them. Drawn again when they change, at most once
// a frame, with no event in the store.
TEST_F(MessageNotesTest, TheHeaderShowsTheModemLinesOfWatchedPorts) {
  SimMachine sim;
  HwInstall(&sim);
  sim.SetModemWatched(2, true);
  sim.Deliver(2, LineEvent::Modem, LINE_CTS | LINE_DCD | LINE_FOUND);
  gNowNs = 1000000000;
  UtlSetClock([] { return gNowNs; });
  DspRedrawFrame();
  Pass(false);
  EXPECT_EQ(Text(43, 1, 7), "  1 ms ");
  EXPECT_EQ(Text(51, 1, 29), std::string(15, ' ') + "CTS DSR DCD RI");
  const uint8_t kCom2 = 0x1B, kOff = 0x18;
  EXPECT_EQ(Attr(66, 1), kCom2);  // CTS on
  EXPECT_EQ(Attr(70, 1), kOff);   // DSR off
  EXPECT_EQ(Attr(74, 1), kCom2);  // DCD on
  sim.Deliver(2, LineEvent::Modem, LINE_DSR);
  gNowNs += 1000000;  // within the frame: not looked at yet
  Pass(false);
  EXPECT_EQ(Attr(70, 1), kOff);
  gNowNs += 20000000;
  Pass(false);
  EXPECT_EQ(Attr(66, 1), kOff);
  EXPECT_EQ(Attr(70, 1), kCom2);
  sim.SetModemWatched(2, false);  // the device went away: the usual header again
  gNowNs += 20000000;
  Pass(false);
  EXPECT_EQ(Text(51, 1, 7),
            "Pr\x81"
            "fung");
  EXPECT_EQ(Text(73, 1, 7), "  1 ms ");
  UtlSetClock(nullptr);
  HwInstall(nullptr);
}

}  // namespace
