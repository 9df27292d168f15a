// One clock per machine, in nanoseconds since the program's start. The 8254 count and the
// BIOS tick count are derived from it.
#pragma once

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowNs() const = 0;
};

constexpr uint64_t PIT_HZ = 1193182;

// Timer input clocks since the start: floor(ns * 1193182 / 10^9), split at whole seconds so
// that only 64-bit divisions by constants are needed (no 128-bit division per time stamp).
inline uint64_t PitClocks(uint64_t ns) {
  uint64_t seconds = ns / 1000000000u;
  uint64_t rest = ns % 1000000000u;  // rest * PIT_HZ < 1.2e15: no overflow
  return seconds * PIT_HZ + rest * PIT_HZ / 1000000000u;
}
