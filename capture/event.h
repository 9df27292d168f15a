// CapEvent: one received byte, line break or framing error. Never a packed record in memory:
// the ring and the store hold its fields in three parallel arrays (the capture file writes
// one 5-byte record per event).
//   flags  bit 15 CAP_BREAK, bit 14 CAP_COM2, bits 13-0 ticks since the previous event
//          (CapTickDelta: a longer silence than the bits hold is kept at their largest value)
//   timer  bit 15 timer OUT at reception, bits 14-0 latched count >> 1: clocks to next tick
//   data   the received byte (a break leaves the slot's old byte)
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

constexpr uint16_t CAP_BREAK = 0x8000;
constexpr uint16_t CAP_COM2 = 0x4000;
constexpr uint16_t CAP_DELTA_MASK = 0x3FFF;
// The largest tick delta, 16383 ticks (900.16 s): it stands for "this long or longer".
constexpr uint16_t CAP_DELTA_SATURATED = CAP_DELTA_MASK;

// The tick delta of an event at `ticks` after the one before it at `lastTicks` (BIOS ticks,
// 18.2 a second, a count that runs on and never wraps in a run). A silence too long for the
// 14 bits (over 15 minutes) gives CAP_DELTA_SATURATED instead of the silence modulo 16384, so
// a time that can no longer be told is marked as such rather than silently short; below that
// it is the plain difference. Every producer of events (the receive handlers, anything that
// turns other time stamps into events) takes its deltas from here.
constexpr uint16_t CapTickDelta(uint32_t ticks, uint32_t lastTicks) {
  uint32_t delta = ticks - lastTicks;
  return delta < CAP_DELTA_SATURATED ? static_cast<uint16_t>(delta) : CAP_DELTA_SATURATED;
}

// Timer clocks from the event before to this one, from this event's tick delta and the two
// timer words: tickDelta * 65536 + prevTimer - thisTimer (the word counts the clocks left to
// the next tick). The one time rule of stored events: the views' relative times and the
// analysis' message times are both taken from it. Negative only when the fine value wrapped
// before the tick count moved (a tick delta of 0 with prevTimer < thisTimer).
constexpr int64_t CapElapsedClocks(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer) {
  return int64_t{tickDelta} * 65536 + prevTimer - thisTimer;
}

// Timer clocks as ns (PIT_HZ clocks a second), rounded down.
// Whole seconds and the rest apart: the same value as clocks * 10^9 / PIT_HZ taken wide,
// without the wide division (a library call per event where the messages are made).
constexpr uint64_t CapClocksNs(uint64_t clocks) {
  return clocks / PIT_HZ * 1000000000u + clocks % PIT_HZ * 1000000000u / PIT_HZ;
}

struct CapEvent {
  uint8_t data;
  uint16_t flags;
  uint16_t timer;
};
