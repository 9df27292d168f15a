// The modem lines on the screen: each port's "CTS DSR DCD RI" from its UART's MSR, on
// highlighted, at the place given; blanks for a port whose lines are not watched.
#include "display/modem_lines.h"

#include "display_fixture.h"
#include "platform/sim/sim_machine.h"

namespace {

class ModemLinesTest : public DisplayTest {
 protected:
  SimMachine sim;
  static constexpr uint8_t kOff = 0x70, kOn = 0x4F;
  void SetUp() override {
    DisplayTest::SetUp();
    HwInstall(&sim);
  }
  void TearDown() override {
    HwInstall(nullptr);
    DisplayTest::TearDown();
  }
  // 'o' for a cell in the on attribute, '.' for off, as the row shows them.
  static std::string Highlight(int col, int row) {
    std::string s;
    for (int c = col; c < col + DSP_MODEM_WIDTH; ++c)
      s += Attr(c, row) == kOn ? 'o' : Attr(c, row) == kOff ? '.' : '?';
    return s;
  }
};

TEST_F(ModemLinesTest, EachPortsLinesAsItsUartHasThemOnHighlighted) {
  sim.SetModemWatched(1, true);
  sim.SetModemWatched(2, true);
  sim.Deliver(1, LineEvent::Modem, LINE_CTS | LINE_DCD | LINE_FOUND);
  sim.Deliver(2, LineEvent::Modem, LINE_DSR | LINE_RI | LINE_DTR);
  Scribble();
  DspShowModemLines(40, 1, 1, kOff, kOn);
  DspShowModemLines(60, 1, 2, kOff, kOn);
  EXPECT_EQ(Text(40, 1, DSP_MODEM_WIDTH), "CTS DSR DCD RI");
  EXPECT_EQ(Highlight(40, 1), "ooo.....ooo...");
  EXPECT_EQ(Text(60, 1, DSP_MODEM_WIDTH), "CTS DSR DCD RI");
  EXPECT_EQ(Highlight(60, 1), "....ooo.....oo");
  EXPECT_EQ(Char(39, 1), 'x');  // nothing beside its place
  EXPECT_EQ(Char(54, 1), 'x');

  sim.Deliver(1, LineEvent::Modem, LINE_DSR);
  DspShowModemLines(40, 1, 1, kOff, kOn);
  EXPECT_EQ(Highlight(40, 1), "....ooo.......");
}

TEST_F(ModemLinesTest, APortWhoseLinesAreNotWatchedShowsBlanks) {
  sim.SetModemWatched(1, true);
  sim.Deliver(1, LineEvent::Modem, LINE_CTS);
  DspShowModemLines(0, 2, 1, kOff, kOn);
  sim.SetModemWatched(1, false);  // the device went away
  DspShowModemLines(0, 2, 1, kOff, kOn);
  DspShowModemLines(20, 2, 2, kOff, kOn);
  EXPECT_EQ(Text(0, 2, DSP_MODEM_WIDTH), std::string(DSP_MODEM_WIDTH, ' '));
  EXPECT_TRUE(AttrRun(0, 2, DSP_MODEM_WIDTH, kOff));
  EXPECT_EQ(Text(20, 2, DSP_MODEM_WIDTH), std::string(DSP_MODEM_WIDTH, ' '));
}

}  // namespace
