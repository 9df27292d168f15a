#include "platform/linux/sources/tap/tap_line.h"

#include <termios.h>

namespace {

struct Rate {
  tcflag_t code;
  uint32_t baud;
};
constexpr Rate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000}};

constexpr uint32_t kUartClockBaud = 115200;  // 1.8432 MHz / 16

// Size, parity and stick parity from the program; DLAB, break and the stop bit cleared.
constexpr uint8_t kProgramBits = 0x3B;

}  // namespace

TapAppLine TapAppLineOf(const TapAppTermios& t) {
  TapAppLine line;
  tcflag_t code = t.cflag & CBAUD;
  if (code == TAP_BOTHER) {
    line.baud = t.ospeed;
  } else {
    for (const Rate& r : kRates)
      if (r.code == code) line.baud = r.baud;
  }
  line.twoStopBits = t.cflag & CSTOPB;
  return line;
}

TapUartLine TapUartLineOf(const TapAppLine& app, uint8_t programLcr) {
  TapUartLine u;
  u.lcr = static_cast<uint8_t>((programLcr & kProgramBits) | (app.twoStopBits ? 0x04 : 0));
  if (app.baud == 0) return u;
  // The divisor nearest to 115200 / baud: the emulated character time, which grows with the
  // divisor, is then off by the least. Rates above 115200 Bd get divisor 1.
  uint32_t d = (2 * kUartClockBaud + app.baud) / (2 * app.baud);
  if (d < 1) d = 1;
  if (d > 0xFFFF) d = 0xFFFF;
  u.divisor = static_cast<uint16_t>(d);
  u.exact = kUartClockBaud % app.baud == 0 && kUartClockBaud / app.baud == d;
  return u;
}

TtyLine TapDeviceLineOf(const TapAppLine& app, uint8_t programLcr) {
  TapUartLine u = TapUartLineOf(app, programLcr);
  TtyLine line = TtyLineOf(u.exact ? u.divisor : 0, u.lcr);
  line.baud = app.baud;
  if (!u.exact) line.speed = B0;
  return line;
}

uint64_t TapCharTimeNs(uint32_t baud, uint8_t lcr) {
  if (baud == 0) return 0;
  // In half bits, as TtyCharTimeNs counts them.
  uint64_t halfBits = 2 * (1 + 5 + (lcr & 0x03) + ((lcr & 0x08) ? 1 : 0));
  halfBits += (lcr & 0x04) ? ((lcr & 0x03) == 0 ? 3 : 4) : 2;
  return halfBits * 1000000000ull / (2ull * baud);
}

uint64_t TapSwitchWaitNs(const TapDrain& d) {
  uint64_t c = d.charNs > 0 ? d.charNs : 1;
  if (d.outq > 0) return static_cast<uint64_t>(d.outq) * c;
  if (d.transmitterEmpty == 0) return c > 1000 ? c : 1000;
  if (d.transmitterEmpty == 1 || d.fifoChars == 0) return 0;
  uint64_t fifoNs = d.fifoChars * c;
  return d.fifoWaitedNs >= fifoNs ? 0 : fifoNs - d.fifoWaitedNs;
}

TapLine TapLineOf(bool appSet, const TapAppLine& app, uint16_t programDivisor, uint8_t programLcr) {
  TapLine t;
  if (!appSet) {
    t.divisor = programDivisor;
    t.lcr = programLcr;
    t.device = TtyLineOf(programDivisor, programLcr);
    t.charNs = TtyCharTimeNs(programDivisor, programLcr);
    return t;
  }
  TapUartLine u = TapUartLineOf(app, programLcr);
  t.lcr = u.lcr;
  if (app.baud == 0) {
    t.divisor = programDivisor;
    t.device = TtyLineOf(programDivisor, u.lcr);
    t.charNs = TtyCharTimeNs(programDivisor, u.lcr);
    return t;
  }
  t.divisor = u.divisor;
  t.device = TapDeviceLineOf(app, programLcr);
  t.charNs = TapCharTimeNs(app.baud, u.lcr);
  return t;
}
