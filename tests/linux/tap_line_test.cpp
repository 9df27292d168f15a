// The application's line settings, and the device line and emulated UART made of them.
#include "platform/linux/sources/tap/tap_line.h"

#include <gtest/gtest.h>
#include <termios.h>

namespace {

TEST(TapLine, RateFromTheConstantOrFromBother) {
  struct Case {
    tcflag_t cflag;
    uint32_t ospeed;  // TCGETS2's exact rate, meant only with BOTHER
    uint32_t baud;
    bool twoStopBits;
  };
  const Case cases[] = {
      {B9600 | CS8 | CREAD, 0, 9600, false},
      {B19200 | CSTOPB, 19200, 19200, true},
      {B115200, 0, 115200, false},
      {B230400 | CSTOPB, 0, 230400, true},
      {B4000000, 0, 4000000, false},
      {B50, 12345, 50, false},  // a stale exact rate beside a constant is not read
      {TAP_BOTHER, 250000, 250000, false},
      {TAP_BOTHER | CSTOPB, 31250, 31250, true},
      {TAP_BOTHER, 115200, 115200, false},  // a standard rate set through BOTHER stays BOTHER
      {B0, 115200, 0, false},               // hang up: the exact rate is left over
  };
  for (const auto& c : cases) {
    TapAppTermios t;
    t.cflag = c.cflag;
    t.ospeed = c.ospeed;
    TapAppLine line = TapAppLineOf(t);
    EXPECT_EQ(line.baud, c.baud) << std::oct << c.cflag;
    EXPECT_EQ(line.twoStopBits, c.twoStopBits) << std::oct << c.cflag;
  }
}

TEST(TapLine, UartGetsTheNearestDivisorAndTheApplicationsStopBits) {
  struct Case {
    uint32_t baud;
    bool twoStopBits;
    uint8_t programLcr;
    uint16_t divisor;
    uint8_t lcr;
    bool exact;
  };
  const Case cases[] = {
      {9600, false, 0x83, 12, 0x03, true},    // 8N1 as programmed (DLAB dropped)
      {19200, true, 0x83, 6, 0x07, true},     // the application's second stop bit
      {115200, false, 0x87, 1, 0x03, true},   // the program's stop bit does not count
      {300, false, 0x9A, 384, 0x1A, true},    // 7E1 from the program
      {7200, false, 0x8B, 16, 0x0B, true},    // exact, though no Bxxx constant has it
      {230400, false, 0x03, 1, 0x03, false},  // half a divisor: the fastest the UART has
      {250000, true, 0x03, 1, 0x07, false},
      {31250, false, 0x03, 4, 0x03, false},  // 3.69: MIDI as 28800 Bd
      {110, false, 0x03, 1047, 0x03, false},
      {1, false, 0x03, 0xFFFF, 0x03, false},  // slower than the divisor reaches
      {0, true, 0x43, 0, 0x07, false},        // B0: no rate; set break never passes
      {9600, false, 0x3B, 12, 0x3B, true},    // stick parity is the program's
  };
  for (const auto& c : cases) {
    TapUartLine u = TapUartLineOf({c.baud, c.twoStopBits}, c.programLcr);
    SCOPED_TRACE(::testing::Message() << c.baud << " Bd, lcr 0x" << std::hex << int(c.programLcr));
    EXPECT_EQ(u.divisor, c.divisor);
    EXPECT_EQ(u.lcr, c.lcr);
    EXPECT_EQ(u.exact, c.exact);
  }
}

TEST(TapLine, DeviceGetsTheExactRate) {
  struct Case {
    uint32_t baud;
    bool twoStopBits;
    uint8_t programLcr;
    speed_t speed;  // B0: set as the exact baud through BOTHER
    tcflag_t csize;
    bool parity;
  };
  const Case cases[] = {
      {9600, true, 0x03, B9600, CS8, false}, {115200, false, 0x1A, B115200, CS7, true},
      {230400, false, 0x03, B0, CS8, false}, {250000, false, 0x0B, B0, CS8, true},
      {7200, false, 0x03, B0, CS8, false},   {0, false, 0x03, B0, CS8, false},
  };
  for (const auto& c : cases) {
    TtyLine line = TapDeviceLineOf({c.baud, c.twoStopBits}, c.programLcr);
    SCOPED_TRACE(::testing::Message() << c.baud << " Bd");
    EXPECT_EQ(line.baud, c.baud);
    EXPECT_EQ(line.speed, c.speed);
    EXPECT_EQ(line.csize, c.csize);
    EXPECT_EQ(line.parity, c.parity);
    EXPECT_EQ(line.twoStopBits, c.twoStopBits);
  }
}

}  // namespace

namespace {

// The program's line until the application sets one; then its rate and stop bits, with the
// program's size and parity, and the character time of the exact rate.
TEST(TapLine, TheLineInForce) {
  struct Case {
    const char* name;
    bool appSet;
    TapAppLine app;
    uint16_t programDivisor;
    uint8_t programLcr;
    uint32_t deviceBaud;
    bool deviceTwoStop;
    uint16_t divisor;
    uint8_t lcr;
    uint64_t charNs;
  };
  const Case cases[] = {
      {"the program's", false, {}, 12, 0x03, 9600, false, 12, 0x03, 1041666},
      {"the program's 7E2", false, {}, 6, 0x1E, 19200, true, 6, 0x1E, 572916},
      {"the application's rate", true, {19200, false}, 12, 0x03, 19200, false, 6, 0x03, 520833},
      {"its stop bits, the program's parity",
       true,
       {9600, true},
       1,
       0x0B,
       9600,
       true,
       12,
       0x0F,
       1250000},
      {"a rate no divisor gives", true, {250000, false}, 12, 0x03, 250000, false, 1, 0x03, 40000},
      {"B0 keeps the program's rate", true, {0, true}, 24, 0x03, 4800, true, 24, 0x07, 2291666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TapLine t = TapLineOf(c.appSet, c.app, c.programDivisor, c.programLcr);
    EXPECT_EQ(t.device.baud, c.deviceBaud);
    EXPECT_EQ(t.device.twoStopBits, c.deviceTwoStop);
    EXPECT_EQ(t.divisor, c.divisor);
    EXPECT_EQ(t.lcr, c.lcr);
    EXPECT_EQ(t.charNs, c.charNs);
  }
}

// The device gets a new line once what went before has left it: its output queue, its
// transmitter, and where the driver cannot say about the transmitter (USB adapters), the
// FIFO's length in character times after the queue ran empty, which TIOCOUTQ does not count.
TEST(TapSwitchWait, TheNewLineWaitsForTheQueueTheTransmitterAndTheFifo) {
  const uint64_t c = 1000000;  // 1 ms a character
  struct Case {
    const char* name;
    TapDrain drain;
    uint64_t waitNs;
  };
  const Case cases[] = {
      {"a pseudo-terminal: nothing to wait for", {-1, -1, 0, c, 0}, 0},
      {"bytes still queued", {5, -1, 0, c, 0}, 5 * c},
      {"a 16550 still sending", {0, 0, 16, c, 0}, c},
      {"a 16550 done", {0, 1, 16, c, 0}, 0},
      {"a USB adapter's FIFO, just emptied queue", {0, -1, 64, c, 0}, 64 * c},
      {"its FIFO, waited part of it", {0, -1, 64, c, 60 * c}, 4 * c},
      {"its FIFO, waited all of it", {0, -1, 64, c, 64 * c}, 0},
      {"a queue that cannot be read, a FIFO", {-1, -1, 64, c, 0}, 64 * c},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(TapSwitchWaitNs(k.drain), k.waitNs);
  }
}

}  // namespace
