// Machine time and the store's events: what the receive handler makes of a line event at a
// given machine time (the 8254's tick count and timer word, the ring's 14-bit tick delta and
// its choice of events), and back, the machine times that give a capture's words again.
// Both sides follow the handler (capture/uart.cpp) and the ring (capture/ring.cpp) exactly:
// the tick delta is the ring's own rule (CapTickDelta).
#pragma once

#include <cstdint>

#include "capture/event.h"
#include "platform/pc/uart8250.h"

// What the handler latches at machine time ns: ticks since the start and the timer word
// (bit 15 OUT, bits 14-0 the count >> 1; the reload count 65536 read as 0 taken as 65536,
// topped at 0xFFFF): 65536 minus the clocks into the tick.
struct JnlStamp {
  uint32_t ticks;
  uint16_t timer;
};
JnlStamp JnlStampAt(uint64_t ns);

// The ring's tick delta between the event before and this one (CapTickDelta: a gap of 15
// minutes or more is kept at the largest value, "this long or longer").
uint16_t JnlTickDelta(uint32_t ticks, uint32_t lastTicks);

// Data bytes, breaks and framing errors make store events; parity errors alone and overruns
// do not. Breaks and framing errors are stored as CAP_BREAK.
bool JnlMakesStoreEvent(LineEvent event);

// Line events in delivery order to the store's events, as one run of the program from its
// start would have stored them (ticks counted from 0, the first event's delta from there).
// A section of another run (another epoch) goes on from the one before on the wall clock:
// the next event's delta counts the ticks between the two on the new run's clock.
class JnlToStore {
 public:
  // The epoch of the events that follow (JnlItem::epochNs).
  void Section(uint64_t epochNs);
  // True with *out filled when the event makes a store event. A break keeps the byte that
  // came with it (the store itself leaves the slot's old one; no view shows it).
  bool Take(int com, uint64_t ns, LineEvent event, uint8_t byte, CapEvent* out);
  // Ticks from the last store event to ns (0 before the first), below 0 for a time before
  // it: where a mark lies, also one filed after later events.
  int64_t TicksTo(uint64_t ns) const;
  bool Any() const { return any_; }

 private:
  uint64_t epochNs_ = 0;
  bool haveEpoch_ = false;
  bool any_ = false;
  uint64_t lastWallNs_ = 0;  // the last store event's, on the wall clock
  uint32_t lastTicks_ = 0;
};

// A capture's events to machine times that give exactly the same words again: the first
// event's delta counted from time 0, the time in the middle of its 8254 clock. A delta that
// wrapped (an event in an earlier clock of the same 14-bit tick count) is taken as 16384
// ticks more, so that the times never run backwards. A timer word of 0, which the handler
// never makes, is taken as 1.
class JnlFromStore {
 public:
  uint64_t Take(uint16_t flags, uint16_t timer);

 private:
  bool any_ = false;
  uint64_t ticks_ = 0;
  uint64_t lastClocks_ = 0;
};

// The first ns at which the 8254 has counted clocks (PitClocks(ns) >= clocks).
uint64_t JnlNsOfClocks(uint64_t clocks);
