// CapEvent: one received byte, line break or framing error. Never a packed record in memory:
// the ring and the store hold its fields in three parallel arrays (the capture file writes
// one 5-byte record per event).
//   flags  bit 15 CAP_BREAK, bit 14 CAP_COM2, bits 13-0 ticks since the previous event
//   timer  bit 15 timer OUT at reception, bits 14-0 latched count >> 1: clocks to next tick
//   data   the received byte (a break leaves the slot's old byte)
#pragma once

#include <cstdint>

constexpr uint16_t CAP_BREAK = 0x8000;
constexpr uint16_t CAP_COM2 = 0x4000;
constexpr uint16_t CAP_DELTA_MASK = 0x3FFF;

struct CapEvent {
  uint8_t data;
  uint16_t flags;
  uint16_t timer;
};
