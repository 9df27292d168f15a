// The modem input lines of a port where a user sees them without looking for them: "CTS DSR
// DCD RI", a line that is on in the highlight, one that is off plain. They are read from the
// port's UART (its MSR, through the machine seam) as a PC program reads them, so they are the
// lines as delivered, in time order with the data. A port whose lines are not watched (its
// device has none: a pseudo-terminal) shows blanks there: nothing is said of lines nobody sees.
#pragma once

#include <cstdint>

constexpr int DSP_MODEM_WIDTH = 14;  // "CTS DSR DCD RI"

// One port's (com 1 or 2) lines at col, row. Reading MSR clears its deltas, which nothing in
// the program uses.
void DspShowModemLines(int col, int row, int com, uint8_t offAttr, uint8_t onAttr);
