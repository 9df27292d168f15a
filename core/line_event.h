// What a port's line gives: a data byte, a break, a byte with a framing or a parity error,
// an overrun, or a change of its modem lines. The UART model latches them, the sources make
// them, the journal keeps them.
#pragma once

#include <cstdint>

// Modem: the byte is the port's modem lines after the change (LINE_*), not a character; the
// store never gets one, the UART's MSR does.
enum class LineEvent { Data, Break, Framing, Parity, Overrun, Modem };

// A modem event's lines, the bits as the journal's serial link type has them, so that the
// byte goes into its control-line byte as it is. A passive port has its inputs (CTS, DSR,
// DCD, RI); tap mode's device also the DTR and RTS put on it.
constexpr uint8_t LINE_CTS = 0x01, LINE_DCD = 0x02, LINE_DSR = 0x04, LINE_RTS = 0x08,
                  LINE_DTR = 0x10, LINE_RI = 0x20;
constexpr uint8_t LINE_INPUTS = LINE_CTS | LINE_DSR | LINE_DCD | LINE_RI;
constexpr uint8_t LINE_OUTPUTS = LINE_DTR | LINE_RTS;
// Not a change: the lines as found when the port's watch began (its open).
constexpr uint8_t LINE_FOUND = 0x80;
