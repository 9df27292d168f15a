// The application's line settings in tap mode, and what they make of the device and of the
// emulated UART. Pure.
//
//   From the application: the rate (a Bxxx constant, or BOTHER with the exact rate in
//   c_ospeed) and CSTOPB. A pseudo-terminal forces CS8 and clears PARENB, so character size
//   and parity come from the program's own line control value (the interface dialog).
//   The device gets the exact rate; the emulated UART the nearest divisor of 115200 Bd.
#pragma once

#include <cstdint>

#include "platform/linux/tap_termios.h"
#include "platform/linux/tty_line.h"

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
// TtySetOtherBaud.
TtyLine TapDeviceLineOf(const TapAppLine& app, uint8_t programLcr);
