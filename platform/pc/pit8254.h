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

  inline void WriteControl(uint8_t value);
  inline uint8_t ReadData0();
  uint32_t Ticks() const { return static_cast<uint32_t>(PitClocks(clock_.NowNs()) >> 16); }

  // Count (65536 read as 0) and OUT at a clock count, as the chip would show them.
  static uint16_t CountAt(uint64_t clocks) {
    // Mode 3 with an even reload counts down by two through each half period.
    uint32_t half = static_cast<uint32_t>(clocks % 65536) % 32768;
    return static_cast<uint16_t>(65536 - 2 * half);
  }
  static bool OutAt(uint64_t clocks) { return clocks % 65536 < 32768; }
  // The status byte a read-back latches at a clock count.
  static uint8_t StatusAt(uint64_t clocks) {
    return STATUS_MODE3 | (OutAt(clocks) ? STATUS_OUT : 0);
  }

  // Nothing latched and the low byte next: a read-back and three reads of port 0x40 give
  // StatusAt and CountAt of that moment and leave it so.
  bool Idle() const { return !statusLatched_ && !countLatched_ && !highNext_; }
  // What the next reads of port 0x40 can see, for comparing two timers.
  struct ReadState {
    bool statusLatched, countLatched, highNext;
    uint8_t status;  // latched status, else 0
    uint16_t count;  // latched count or the low byte's pair, else 0
    bool operator==(const ReadState&) const = default;
  };
  ReadState State() const {
    return {statusLatched_, countLatched_, highNext_, statusLatched_ ? status_ : uint8_t{0},
            countLatched_ || highNext_ ? count_ : uint16_t{0}};
  }

 private:
  const Clock& clock_;
  bool statusLatched_ = false;
  uint8_t status_ = 0;
  bool countLatched_ = false;
  uint16_t count_ = 0;
  bool highNext_ = false;  // read flip-flop: low byte first
};

// Inline: the receive handler latches and reads the count for every character.
void Pit8254::WriteControl(uint8_t value) {
  uint64_t clocks = PitClocks(clock_.NowNs());
  if ((value & 0xC0) == 0xC0) {
    // Read-back command (8254 only): bit 1 selects counter 0; bits 5/4 low latch count/status.
    if (!(value & 0x02)) return;
    if (!(value & 0x10) && !statusLatched_) {
      status_ = StatusAt(clocks);
      statusLatched_ = true;
    }
    if (!(value & 0x20) && !countLatched_) {
      count_ = CountAt(clocks);
      countLatched_ = true;
      highNext_ = false;
    }
  } else if ((value & 0xF0) == 0x00) {
    // Counter latch command for counter 0.
    if (!countLatched_) {
      count_ = CountAt(clocks);
      countLatched_ = true;
      highNext_ = false;
    }
  }
}

uint8_t Pit8254::ReadData0() {
  if (statusLatched_) {
    statusLatched_ = false;
    return status_;
  }
  uint16_t count = countLatched_ ? count_ : CountAt(PitClocks(clock_.NowNs()));
  if (!highNext_) {
    highNext_ = true;
    if (!countLatched_) count_ = count;  // a live read keeps its pair together
    return static_cast<uint8_t>((countLatched_ ? count_ : count) & 0xFF);
  }
  highNext_ = false;
  uint8_t high = static_cast<uint8_t>(count_ >> 8);
  countLatched_ = false;
  return high;
}
