// The application's line settings in tap mode, and what they make of the device and of the
// emulated UART. Pure.
//
//   From the application: the rate (a Bxxx constant, or BOTHER with the exact rate in
//   c_ospeed) and CSTOPB. A pseudo-terminal forces CS8 and clears PARENB, so character size
//   and parity come from the program's own line control value (the interface dialog).
//   The device gets the exact rate; the emulated UART the nearest divisor of 115200 Bd; the
//   character time (the stamps' spacing) follows the exact rate.
//   Until the application has set its termios, the line is the program's alone.
#pragma once

#include <cstdint>

#include "platform/linux/ports/tty_line.h"
#include "platform/linux/sources/tap/tap_termios.h"

struct TapAppLine {
  uint32_t baud = 0;  // the application's output rate in Bd; 0 for B0 (hang up)
  bool twoStopBits = false;
};
TapAppLine TapAppLineOf(const TapAppTermios& t);

struct TapUartLine {
  uint16_t divisor = 0;  // 0 for B0: no rate, the previous one stays
  uint8_t lcr = 0;       // DLAB and break clear
  bool exact = false;    // 115200 / divisor is the application's rate
};
// programLcr: the line control value the program wrote (size and parity are taken from it,
// the stop bits from the application).
TapUartLine TapUartLineOf(const TapAppLine& app, uint8_t programLcr);

// The device's line: the application's exact rate and stop bits, the program's size and
// parity. A rate that no divisor gives exactly has speed B0 and its baud set, for
// TtySetCflag.
TtyLine TapDeviceLineOf(const TapAppLine& app, uint8_t programLcr);

// Time of one character at an exact rate with the line control value's size, parity and
// stop bits, in ns; 0 for rate 0.
uint64_t TapCharTimeNs(uint32_t baud, uint8_t lcr);

// The line in force in tap mode, from the program's divisor and line control value (the
// interface dialog) and, once it has set them (appSet), the application's rate and stop bits.
// An application rate of 0 (B0) keeps the program's rate.
struct TapLine {
  TtyLine device;        // what the device gets
  uint16_t divisor = 0;  // what the emulated UARTs get
  uint8_t lcr = 0;
  uint64_t charNs = 0;  // the character time on the device's line
  bool operator==(const TapLine& o) const {
    return device.baud == o.device.baud && device.speed == o.device.speed &&
           device.csize == o.device.csize && device.twoStopBits == o.device.twoStopBits &&
           device.parity == o.device.parity && device.oddParity == o.device.oddParity &&
           divisor == o.divisor && lcr == o.lcr && charNs == o.charNs;
  }
};
TapLine TapLineOf(bool appSet, const TapAppLine& app, uint16_t programDivisor, uint8_t programLcr);

// What the device may still hold of the bytes before a line change, as its driver tells: its
// output queue (TIOCOUTQ, -1 when it cannot say), whether its transmitter is empty
// (TIOCSERGETLSR's TEMT: 1, 0, or -1 when it cannot say), and its transmit FIFO in characters
// (TIOCGSERIAL's xmit_fifo_size, 0 for none), which TIOCOUTQ does not count.
struct TapDrain {
  int outq = -1;
  int transmitterEmpty = -1;
  unsigned fifoChars = 0;
  uint64_t charNs = 0;
  uint64_t fifoWaitedNs = 0;  // how long the output queue has been empty already
};
// How long to wait before the device may get the new line (0: now). Where the driver cannot
// say whether its transmitter is empty, the FIFO's length in character times after the queue
// ran empty.
uint64_t TapSwitchWaitNs(const TapDrain& d);
