// Line settings of an emulated UART as termios flags, and the raw receive-only mode a
// monitored port is put in. Pure functions over struct termios; no I/O.
//
//   LCR bits 1-0 -> CS5..CS8, bit 2 -> CSTOPB, bit 3 -> PARENB, bit 4 (even) -> PARODD clear.
//   Bit 5 (stick parity) and bit 6 (set break) never reach the device: the monitor never
//   transmits, and a forced parity bit is not something a tty can check.
//   Rate: 115200 / divisor Bd; a rate without a standard Bxxx constant goes as BOTHER
//   (TtySetCflag).
#pragma once

#include <termios.h>

#include <cstdint>

struct TtyLine {
  uint32_t baud = 0;   // 115200 / divisor, 0 for divisor 0 (left unchanged)
  speed_t speed = B0;  // standard constant, or B0 when the rate has none
  tcflag_t csize = CS8;
  bool twoStopBits = false;
  bool parity = false;
  bool oddParity = false;
};

TtyLine TtyLineOf(uint16_t divisor, uint8_t lcr);

// Receive-only raw mode: INPCK | PARMRK, no echo, no canonical input, no flow control, no
// hang-up on close, receiver on, VMIN 1 / VTIME 0. The line fields are left alone.
void TtyMakeRaw(termios* t);
// Puts a line's size, stop bits, parity and (standard) rate into t.
void TtyApplyLine(const TtyLine& line, termios* t);

// Whether a tty holds a line as asked, read back after setting it. A pseudo-terminal forces
// 8 data bits and no parity whatever is asked; that counts as held.
bool TtyLineHeld(const TtyLine& line, const termios& kept);

// Time of one character on the wire (start, data, parity and stop bits), in ns; 0 for
// divisor 0.
uint64_t TtyCharTimeNs(uint16_t divisor, uint8_t lcr);

// Puts cflag (size, parity, stop bits and a Bxxx rate, as TtyApplyLine made them) on the tty
// in one TCSETS2, which takes effect at once as TCSANOW does; with otherBaud, that exact rate
// instead (BOTHER). The input rate follows the output's. 0 or an errno value: the kernel's
// own, where glibc's tcsetattr would report EINVAL for a tty that did not keep every part
// (a pseudo-terminal forces CS8 without parity).
int TtySetCflag(int fd, uint32_t cflag, uint32_t otherBaud);
// Sets a rate that has no Bxxx constant, the rest of the line as it is; 0 or an errno value.
int TtySetOtherBaud(int fd, uint32_t baud);
