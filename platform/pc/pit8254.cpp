#include "platform/pc/pit8254.h"

uint16_t Pit8254::CountAt(uint64_t clocks) {
  // Mode 3 with an even reload counts down by two through each half period.
  uint32_t half = static_cast<uint32_t>(clocks % 65536) % 32768;
  return static_cast<uint16_t>(65536 - 2 * half);
}

bool Pit8254::OutAt(uint64_t clocks) { return clocks % 65536 < 32768; }

void Pit8254::WriteControl(uint8_t value) {
  uint64_t clocks = PitClocks(clock_.NowNs());
  if ((value & 0xC0) == 0xC0) {
    // Read-back command (8254 only): bit 1 selects counter 0; bits 5/4 low latch count/status.
    if (!(value & 0x02)) return;
    if (!(value & 0x10) && !statusLatched_) {
      status_ = STATUS_MODE3 | (OutAt(clocks) ? STATUS_OUT : 0);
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
