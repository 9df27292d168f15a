// 8254 timer, channel 0 as the BIOS leaves it: mode 3 (square wave), reload 65536, binary,
// both bytes. The count and OUT derive from the clock; the BIOS tick (18.2 Hz) is counted at
// the start of each period, i.e. ticks = clocks >> 16. Control words other than the latch and
// read-back commands are ignored: the system never reprograms the timer.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

class Pit8254 {
 public:
  static constexpr uint16_t DATA0 = 0x40;
  static constexpr uint16_t CONTROL = 0x43;
  static constexpr uint8_t STATUS_MODE3 = 0x36;  // RW both bytes, mode 3, binary
  static constexpr uint8_t STATUS_OUT = 0x80;

  explicit Pit8254(const Clock& clock) : clock_(clock) {}

  void WriteControl(uint8_t value);
  uint8_t ReadData0();
  uint32_t Ticks() const { return static_cast<uint32_t>(PitClocks(clock_.NowNs()) >> 16); }

  // Count (65536 read as 0) and OUT at a clock count, as the chip would show them.
  static uint16_t CountAt(uint64_t clocks);
  static bool OutAt(uint64_t clocks);

 private:
  const Clock& clock_;
  bool statusLatched_ = false;
  uint8_t status_ = 0;
  bool countLatched_ = false;
  uint16_t count_ = 0;
  bool highNext_ = false;  // read flip-flop: low byte first
};
