#include "capture/ring.h"

#include <cstring>

#include "capture/event.h"
#include "platform/hw.h"

CapRing capRing;

void CapRingInit() {
  std::memset(capRing.flags, 0, sizeof capRing.flags);
  std::memset(capRing.timer, 0, sizeof capRing.timer);
  std::memset(capRing.data, 0, sizeof capRing.data);
  capRing.head = 0;
  capRing.tail = 0;
  capRing.headSeen = 0;
  capRing.tailSeen = 0;
  capRing.lastTicks = 0;
  capRing.stopMode = 0;
  capRing.stopModeSet = 0;
  capRing.dropped[0] = 0;
  capRing.dropped[1] = 0;
}

void CapRingReset() {
  SerHwLock lock;
  capRing.head.store(0, std::memory_order_release);
  capRing.tail.store(0, std::memory_order_release);
  capRing.headSeen = 0;
  capRing.tailSeen = 0;  // no handler runs meanwhile: this is the producer's copy
}

void CapRingSetStopMode(uint16_t on) {
  capRing.stopModeSet = on;
  if (HwMachine())
    SerHwStoreFromNow(&capRing.stopMode, on);
  else
    capRing.stopMode.store(on);
}

// Peek and advance need no disabled section: the indices are atomics, tail is written by the
// consumer alone, and a producer never writes the slot at tail of a ring that is not empty.
// (The lock would cost the main loop two lock round trips per event.)
void CapRingPeek(uint8_t* data, uint16_t* flags, uint16_t* timer) {
  uint16_t tail = capRing.tail.load(std::memory_order_relaxed);
  *data = capRing.data[tail];
  *flags = capRing.flags[tail];
  *timer = capRing.timer[tail];
}

void CapRingAdvance() {
  capRing.tail.store((capRing.tail.load(std::memory_order_relaxed) + 1) & CAP_RING_MASK,
                     std::memory_order_release);
}
