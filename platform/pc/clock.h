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

// Timer input clocks since the start; 128-bit so that it never overflows.
inline uint64_t PitClocks(uint64_t ns) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * PIT_HZ / 1000000000u);
}
