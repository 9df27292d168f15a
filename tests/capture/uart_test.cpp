// UART programming and the receive handlers against the simulated PC.
#include <gtest/gtest.h>

#include "support/sim_fixture.h"

namespace {

constexpr uint16_t COM1 = 0x3F8, COM2 = 0x2F8;

TEST(SerLineControl, ValuesOfEverySetting) {
  struct Case {
    int data, stop, parity;
    uint8_t lcr;
  } cases[] = {
      {0, 0, 0, 0x8A}, {0, 0, 1, 0x9A}, {0, 0, 2, 0x82}, {1, 0, 0, 0x8B},
      {1, 0, 1, 0x9B}, {1, 0, 2, 0x83}, {0, 1, 0, 0x8E}, {0, 1, 1, 0x9E},
      {0, 1, 2, 0x86}, {1, 1, 0, 0x8F}, {1, 1, 1, 0x9F}, {1, 1, 2, 0x87},
  };
  for (auto c : cases)
    EXPECT_EQ(SerLineControl(c.data, c.stop, c.parity), c.lcr) << c.data << c.stop << c.parity;
}

class SerTest : public SimPcTest {};

TEST_F(SerTest, ProgrammingSetsDivisorAndLineControlOnBothPorts) {
  const uint16_t divisors[] = {384, 192, 96, 48, 24, 12, 6, 3, 1};
  for (int index = 0; index <= 8; ++index) {
    cfgSettings.baudIndex = static_cast<int16_t>(index);
    cfgSettings.parityIndex = 2;
    sim.writes.clear();
    SerProgramUarts();
    for (int com = 1; com <= 2; ++com) {
      EXPECT_EQ(sim.Uart(com).Divisor(), divisors[index]) << index;
      EXPECT_EQ(sim.Uart(com).Lcr(), 0x03);
    }
    // LCR with DLAB first on both, divisor bytes, then DLAB off on both.
    std::vector<SimMachine::PortWrite> head(sim.writes.begin(), sim.writes.begin() + 8);
    std::vector<SimMachine::PortWrite> expect = {
        {COM1 + 3, 0x83},
        {COM2 + 3, 0x83},
        {COM1 + 0, static_cast<uint8_t>(divisors[index] & 0xFF)},
        {COM1 + 1, static_cast<uint8_t>(divisors[index] >> 8)},
        {COM2 + 0, static_cast<uint8_t>(divisors[index] & 0xFF)},
        {COM2 + 1, static_cast<uint8_t>(divisors[index] >> 8)},
        {COM1 + 3, 0x03},
        {COM2 + 3, 0x03}};
    EXPECT_EQ(head, expect) << index;
  }
}

TEST_F(SerTest, ModemLinesAfterStartUp) {
  struct Case {
    int16_t dtr, rts;
    bool dtrOn, rtsOn;
  } cases[] = {
      {0, 0, true, true},  {1, 0, false, true}, {1, 1, false, false},
      {0, 1, true, false}, {7, 7, false, true},  // DTR as found (off), RTS as installation left it
                                                 // (on)
  };
  for (auto c : cases) {
    SimMachine fresh;
    HwInstall(&fresh);
    cfgSettings.dtrMode = c.dtr;
    cfgSettings.rtsMode = c.rts;
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    EXPECT_EQ(bool(fresh.Uart(1).Mcr() & 1), c.dtrOn) << c.dtr;
    EXPECT_EQ(bool(fresh.Uart(2).Mcr() & 2), c.rtsOn) << c.rts;
    EXPECT_TRUE(fresh.Uart(1).Mcr() & 0x08);  // OUT2
    SerRemoveHandlers();
    HwInstall(&sim);
  }
}

TEST_F(SerTest, NormalEndRestoresLineSettingsAndMasksTheLines) {
  // Line settings as another program left them.
  for (uint16_t base : {COM1, COM2}) {
    sim.Out(base + 3, 0x80);
    sim.Out(base + 0, 0x0C);
    sim.Out(base + 1, 0x00);
    sim.Out(base + 3, 0x1A);
  }
  cfgSettings.dtrMode = 0;
  StartCapture();
  EXPECT_EQ(sim.Pic().imr & 0x18, 0);
  SerRemoveHandlers();
  SerRestoreUarts();
  for (int com = 1; com <= 2; ++com) {
    EXPECT_EQ(sim.Uart(com).Lcr(), 0x1A);
    EXPECT_EQ(sim.Uart(com).Divisor(), 0x0C);
    EXPECT_EQ(sim.Uart(com).Ier(), 0);
    EXPECT_EQ(sim.Uart(com).Mcr() & 0x0A, 0);  // RTS and OUT2 off
    EXPECT_EQ(sim.Uart(com).Mcr() & 0x01, 1);  // DTR as the setting left it
  }
  EXPECT_EQ(sim.Pic().imr & 0x18, 0x18);
  EXPECT_EQ(sim.GetVector(0x0C), nullptr);
}

TEST_F(SerTest, HandlerLatchesTimerReadsUartAndAcknowledges) {
  StartCapture();
  sim.writes.clear();
  sim.SetTimeClocks(65536 * 5 + 1000);
  sim.DeliverByte(2, 0x41);
  std::vector<SimMachine::PortWrite> expect = {{0x43, 0xC2}, {0x20, 0x20}};
  EXPECT_EQ(sim.writes, expect);
  ASSERT_EQ(Queued(), 1);
  EXPECT_EQ(FlagsAt(0), CAP_COM2 | 5);
  EXPECT_EQ(DataAt(0), 0x41);
  // The timer word is the number of clocks left to the next tick.
  EXPECT_EQ(TimerAt(0), 65536 - 1000);
}

TEST_F(SerTest, TimerWordIsClocksLeftToTheNextTick) {
  StartCapture();
  for (uint64_t phase : {1u, 2u, 999u, 32767u, 32768u, 32769u, 50000u, 65535u}) {
    sim.SetTimeClocks(65536 * 9 + phase);
    sim.DeliverByte(1, 0);
    EXPECT_EQ(capRing.timer[(capRing.head - 1) & CAP_RING_MASK], 65536 - phase) << phase;
  }
}

// Right after each reload the count reads 0 (65536). Taken as 0, an event there was half a
// period late, and the next event of the same tick seemed to come before it: 3600 s apart.
TEST_F(SerTest, ACountJustReloadedKeepsTimeRunningForward) {
  StartCapture();
  for (uint64_t phase : {0u, 32768u}) {
    sim.SetTimeClocks(65536 * 9 + phase);
    sim.DeliverByte(1, 0);
    sim.SetTimeClocks(65536 * 9 + phase + 10);
    sim.DeliverByte(1, 1);
    uint16_t first = capRing.timer[(capRing.head - 2) & CAP_RING_MASK];
    uint16_t next = capRing.timer[(capRing.head - 1) & CAP_RING_MASK];
    EXPECT_EQ(first, phase == 0 ? 65535 : 32768) << phase;
    uint32_t elapsed = uint32_t{first} - next;  // as the time base takes it within one tick
    EXPECT_EQ(elapsed, phase == 0 ? 9u : 10u) << phase;
  }
}

TEST_F(SerTest, StopModeStillLatchesAndAcknowledgesButQueuesNothing) {
  StartCapture();
  capRing.stopMode = 1;
  sim.writes.clear();
  sim.DeliverByte(1, 0x55);
  std::vector<SimMachine::PortWrite> expect = {{0x43, 0xC2}, {0x20, 0x20}};
  EXPECT_EQ(sim.writes, expect);
  EXPECT_EQ(Queued(), 0);
  EXPECT_FALSE(sim.Uart(1).DataReady());  // RBR was read all the same
}

TEST_F(SerTest, OverrunOrParityOnlyProducesNoEventFramingAndBreakDo) {
  StartCapture();
  sim.Deliver(1, LineEvent::Overrun);
  sim.Deliver(1, LineEvent::Parity, 0x33);
  EXPECT_EQ(Queued(), 0);
  EXPECT_FALSE(sim.Uart(1).DataReady());
  sim.Deliver(1, LineEvent::Framing, 0x44);
  sim.Deliver(2, LineEvent::Break);
  ASSERT_EQ(Queued(), 2);
  EXPECT_EQ(FlagsAt(0) & 0xC000, CAP_BREAK);
  EXPECT_EQ(FlagsAt(1) & 0xC000, CAP_BREAK | CAP_COM2);
}

TEST_F(SerTest, InterruptWhileDisabledWaitsForEnable) {
  StartCapture();
  SerHwDisable();
  sim.DeliverByte(1, 7);
  EXPECT_EQ(Queued(), 0);
  SerHwEnable();
  EXPECT_EQ(Queued(), 1);
}

// A byte that arrives while programming has DLAB set is taken only after DLAB is off.
class ByteDuringDlab : public SimMachine {
 public:
  bool armed = false;
  void Out(uint16_t port, uint8_t value) override {
    SimMachine::Out(port, value);
    if (armed && port == COM1 + 3 && (value & 0x80)) {
      armed = false;
      DeliverByte(1, 0x99);
    }
  }
};

TEST_F(SerTest, ReprogrammingNeverLetsAHandlerReadTheDivisorLatch) {
  ByteDuringDlab pc;
  HwInstall(&pc);
  SerSaveUarts();
  SerInstallHandlers();
  SerProgramUarts();
  cfgSettings.baudIndex = 2;  // divisor 96: DLL would read 0x60
  pc.armed = true;
  SerProgramUarts();
  int queued = (capRing.head.load() - capRing.tail.load()) & CAP_RING_MASK;
  ASSERT_EQ(queued, 1);
  EXPECT_EQ(capRing.data[capRing.tail], 0x99);
  HwInstall(&sim);
}

}  // namespace
