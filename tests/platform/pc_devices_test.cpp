// Device models on their own: UART registers and interrupt identity, PIC priority and EOI,
// timer channel 0 in mode 3.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/pit8254.h"
#include "platform/pc/uart8250.h"
#include "platform/sim/sim_machine.h"

namespace {

struct UartFixture : ::testing::Test {
  std::vector<bool> levels;
  Uart8250 uart{[](void* v, bool l) { static_cast<std::vector<bool>*>(v)->push_back(l); }, &levels};
  void SetUp() override {
    uart.Write(Uart8250::IER, 0x05);
    uart.Write(Uart8250::MCR, Uart8250::MCR_OUT2);
  }
};

TEST_F(UartFixture, LineStatusOutranksReceivedData) {
  uart.Receive(LineEvent::Framing, 0x41);
  EXPECT_EQ(uart.Identify(), Uart8250::IIR_RLS);
  EXPECT_EQ(uart.Read(Uart8250::RBR), 0x41);
  EXPECT_EQ(uart.Read(Uart8250::IIR), Uart8250::IIR_RLS);  // error bits stay until LSR is read
  EXPECT_EQ(uart.Read(Uart8250::LSR) & Uart8250::LSR_FE, Uart8250::LSR_FE);
  EXPECT_EQ(uart.Read(Uart8250::IIR), Uart8250::IIR_NONE);
}

TEST_F(UartFixture, BreakPutsZeroIntoRbrWithBreakAndFramingBits) {
  uart.Receive(LineEvent::Data, 0x55);
  uart.Read(Uart8250::RBR);
  uart.Receive(LineEvent::Break);
  EXPECT_EQ(uart.Read(Uart8250::RBR), 0);
  EXPECT_EQ(uart.Read(Uart8250::LSR) & 0x18, 0x18);
}

TEST_F(UartFixture, UnreadByteSetsOverrun) {
  uart.Receive(LineEvent::Data, 1);
  uart.Receive(LineEvent::Data, 2);
  EXPECT_EQ(uart.Identify(), Uart8250::IIR_RLS);
  EXPECT_EQ(uart.Read(Uart8250::RBR), 2);
  EXPECT_EQ(uart.Read(Uart8250::LSR) & Uart8250::LSR_OE, Uart8250::LSR_OE);
}

TEST_F(UartFixture, Out2GatesTheInterruptLine) {
  uart.Write(Uart8250::MCR, 0);
  uart.Receive(LineEvent::Data, 1);
  EXPECT_TRUE(levels.empty());
  uart.Write(Uart8250::MCR, Uart8250::MCR_OUT2);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_TRUE(levels.back());
  uart.Read(Uart8250::RBR);
  EXPECT_FALSE(levels.back());
}

TEST_F(UartFixture, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
  uart.Write(Uart8250::LCR, 0x83);
  uart.Write(Uart8250::DLL, 0x30);
  uart.Write(Uart8250::DLM, 0x01);
  EXPECT_EQ(uart.Read(Uart8250::IER), 0x01);  // DLM
  uart.Write(Uart8250::LCR, 0x03);
  EXPECT_EQ(uart.Divisor(), 0x130);
  EXPECT_EQ(uart.Read(Uart8250::IER), 0x05);
}

// The MSR follows modem events: lines in bits 7-4, a delta per change (RI's only as it goes
// off), kept until MSR is read; DTR, RTS and the found flag are no inputs of its own.
TEST_F(UartFixture, ModemEventsSetTheMsrLinesAndDeltasUntilRead) {
  struct Step {
    uint8_t lines;
    uint8_t msr;  // read right after
  } steps[] = {
      {LINE_CTS | LINE_FOUND, 0x11},
      {LINE_CTS | LINE_DSR | LINE_DCD, 0xB2 | 0x08},
      {LINE_CTS | LINE_DSR | LINE_DCD | LINE_RI, 0xF0},  // RI coming on: no delta
      {LINE_CTS | LINE_DSR | LINE_DCD, 0xB4},            // its trailing edge: TERI
      {LINE_DTR | LINE_RTS, 0x0B},
      {0, 0x00},
  };
  for (const Step& s : steps) {
    uart.Receive(LineEvent::Modem, s.lines);
    EXPECT_EQ(uart.Read(Uart8250::MSR), s.msr) << int(s.lines);
  }
  // Deltas add up until the read; the read clears them and leaves the lines.
  uart.Receive(LineEvent::Modem, LINE_CTS);
  uart.Receive(LineEvent::Modem, LINE_CTS | LINE_DSR);
  EXPECT_EQ(uart.Read(Uart8250::MSR), 0x33);
  EXPECT_EQ(uart.Read(Uart8250::MSR), 0x30);
}

TEST_F(UartFixture, AModemEventIsNoCharacterAndInterruptsOnlyWithIerBit3) {
  uart.Receive(LineEvent::Modem, LINE_DCD);
  EXPECT_FALSE(uart.DataReady());
  EXPECT_EQ(uart.Read(Uart8250::LSR), Uart8250::LSR_THRE | Uart8250::LSR_TEMT);
  EXPECT_EQ(uart.Identify(), Uart8250::IIR_NONE);  // IER 0x05: no modem-status interrupt
  EXPECT_TRUE(levels.empty());
  uart.Write(Uart8250::IER, 0x0D);
  EXPECT_EQ(uart.Read(Uart8250::IIR), Uart8250::IIR_MS);
  ASSERT_EQ(levels.size(), 1u);
  uart.Receive(LineEvent::Data, 0x41);  // received data outranks it
  EXPECT_EQ(uart.Read(Uart8250::IIR), Uart8250::IIR_RDA);
  uart.Read(Uart8250::RBR);
  uart.Read(Uart8250::MSR);  // the read ends it
  EXPECT_EQ(uart.Read(Uart8250::IIR), Uart8250::IIR_NONE);
  EXPECT_FALSE(levels.back());
}

TEST(Pic, Irq3IsServedBeforeIrq4AndInServiceBlocksUntilEoi) {
  Pic8259 pic;
  pic.imr = 0;
  pic.SetLine(4, true);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Pending(), 3);
  pic.Acknowledge(3);
  EXPECT_EQ(pic.Pending(), -1);  // IRQ3 in service blocks IRQ4
  pic.Write(Pic8259::COMMAND, Pic8259::EOI);
  EXPECT_EQ(pic.Pending(), 4);
}

TEST(Pic, MaskedRequestWaitsForUnmask) {
  Pic8259 pic;
  pic.imr = 0x10;
  pic.SetLine(4, true);
  EXPECT_EQ(pic.Pending(), -1);
  pic.Write(Pic8259::MASK, 0);
  EXPECT_EQ(pic.Pending(), 4);
}

struct PitCase {
  uint64_t clocks;
  uint16_t count;
  bool out;
};

TEST(Pit, Mode3CountAndOutFollowTheClock) {
  const PitCase cases[] = {
      {0, 0, true},          {1, 65534, true},  {32767, 2, true}, {32768, 0, false},
      {32769, 65534, false}, {65535, 2, false}, {65536, 0, true}, {65536 * 7 + 100, 65336, true},
  };
  for (auto c : cases) {
    EXPECT_EQ(Pit8254::CountAt(c.clocks), c.count) << c.clocks;
    EXPECT_EQ(Pit8254::OutAt(c.clocks), c.out) << c.clocks;
  }
}

TEST(Pit, ReadBackGivesStatusThenCountLowHigh) {
  SimMachine sim;
  sim.SetTimeClocks(65536 * 3 + 40000);  // second half: OUT low, count 65536 - 2 * 7232
  sim.Out(Pit8254::CONTROL, 0xC2);
  EXPECT_EQ(sim.In(Pit8254::DATA0), 0x36);
  uint16_t count = sim.In(Pit8254::DATA0);
  count |= sim.In(Pit8254::DATA0) << 8;
  EXPECT_EQ(count, 65536 - 2 * 7232);
  EXPECT_EQ(sim.Ticks(), 3u);
}

}  // namespace

TEST(PitClock, ClocksMatchTheExactProductAcrossSecondsAndHours) {
  const uint64_t samples[] = {0,
                              1,
                              837,
                              838,
                              999999999,
                              1000000000,
                              1000000001,
                              7200000000000ull,
                              86400123456789ull,
                              18446744073709551615ull / 2};
  for (uint64_t ns : samples) {
    auto exact = static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * PIT_HZ / 1000000000u);
    EXPECT_EQ(PitClocks(ns), exact) << ns;
  }
}
