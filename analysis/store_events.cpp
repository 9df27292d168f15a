#include "analysis/store_events.h"

#include "capture/event.h"

AnaEvent AnaStoreEvents::Next(uint64_t number, uint8_t data, uint16_t flags, uint16_t timer) {
  uint16_t delta = flags & CAP_DELTA_MASK;
  AnaEvent e;
  if (!first_) {
    // A fine value that wrapped before the tick count moved gives less than 0: no time.
    int64_t elapsed = CapElapsedClocks(lastTimer_, delta, timer);
    if (elapsed > 0) clocks_ += static_cast<uint64_t>(elapsed);
    e.longSilence = delta == CAP_DELTA_SATURATED;
  }
  first_ = false;
  any_ = true;
  lastTimer_ = timer;
  e.number = number;
  e.ns = CapClocksNs(clocks_);
  e.kind = (flags & CAP_BREAK) ? LineEvent::Break : LineEvent::Data;
  e.com = (flags & CAP_COM2) ? 2 : 1;
  e.byte = data;
  return e;
}

uint64_t AnaStoreEvents::LastNs() const {
  return CapClocksNs(clocks_);
}
