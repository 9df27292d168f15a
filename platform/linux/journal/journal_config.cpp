#include "platform/linux/journal/journal_config.h"

JnlLine JnlLineOfUart(uint16_t divisor, uint8_t lcr) {
  JnlLine line;
  line.baud = divisor ? 115200u / divisor : 0;
  line.dataBits = static_cast<uint8_t>(5 + (lcr & 0x03));
  line.stopBits = (lcr & 0x04) ? 2 : 1;
  if (!(lcr & 0x08))
    line.parity = 'N';
  else if (lcr & 0x20)  // stick parity: the bit is the inverse of the even-parity bit
    line.parity = (lcr & 0x10) ? 'S' : 'M';
  else
    line.parity = (lcr & 0x10) ? 'E' : 'O';
  return line;
}

std::string JnlCountText(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}
