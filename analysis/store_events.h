// The capture store's events as the analysis takes them: each event's time from the time
// rule of stored events (CapElapsedClocks) summed from the first one on, so the live store
// and a capture file read for --messages get the same times.
#pragma once

#include <cstdint>

#include "analysis/session.h"

class AnaStoreEvents {
 public:
  // The event of a stored slot; number is its place in the recording.
  AnaEvent Next(uint64_t number, uint8_t data, uint16_t flags, uint16_t timer);
  // Events were lost: the next one has no time to measure from; the sum goes on from there.
  void Restart() { first_ = true; }
  bool Any() const { return any_; }
  uint64_t LastNs() const;

 private:
  uint64_t clocks_ = 0;  // timer clocks from the first event to the last
  uint16_t lastTimer_ = 0;
  bool first_ = true;  // no event before this one to measure from
  bool any_ = false;
};
