#include "display/modem_lines.h"

#include "capture/uart.h"
#include "platform/kit/vio.h"

namespace {

constexpr uint16_t kMsr = 6;  // the modem status register's offset

struct Shown {
  int at;
  const char* name;
  uint8_t bit;  // MSR
};
// MSR bits 4-7 as the 8250 has them: CTS, DSR, RI, DCD.
constexpr Shown kLines[] = {{0, "CTS", 0x10}, {4, "DSR", 0x20}, {8, "DCD", 0x80}, {12, "RI", 0x40}};

}  // namespace

void DspShowModemLines(int col, int row, int com, uint8_t offAttr, uint8_t onAttr) {
  VioFuellen(col, row, DSP_MODEM_WIDTH, 1, ' ', offAttr);
  if (!SerHwModemWatched(com)) return;
  uint8_t msr = SerHwIn(static_cast<uint16_t>((com == 2 ? SER_COM2_BASE : SER_COM1_BASE) + kMsr));
  for (const Shown& l : kLines)
    VioTextAttr(col + l.at, row, l.name, (msr & l.bit) ? onAttr : offAttr);
}
