// CapRing: the receive ring between the interrupt handlers (producers) and the main loop
// (consumer). 16384 slots, one always free: empty when head == tail, full when head + 1 ==
// tail. Slots between tail and head are never written by a producer, so the consumer may
// read them with interrupts enabled; only reset disables them.
//
// head, tail and stopMode are read without the lock by the other side, so they are atomics:
// the producer publishes a slot by storing head with release order after writing the slot,
// the consumer frees one by storing tail with release order after reading it.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/event.h"

constexpr uint16_t CAP_RING_SIZE = 16384;
constexpr uint16_t CAP_RING_MASK = CAP_RING_SIZE - 1;

// Each side's index on its own cache line, with its own copy of the other side's index, looked
// at again only when the copy says empty (consumer) or full (producer): on Linux the two sides
// are threads on different cores, and sharing one line would move it between them per event.
struct CapRing {
  uint16_t flags[CAP_RING_SIZE];
  uint16_t timer[CAP_RING_SIZE];
  uint8_t data[CAP_RING_SIZE];
  // Producer side.
  alignas(64) std::atomic<uint16_t> head;
  uint16_t tailSeen;  // a value tail had; behind it or equal
  uint32_t lastTicks;
  // Events dropped because the ring was full, per port (index 0 COM1, 1 COM2).
  std::atomic<uint32_t> dropped[2];
  // Consumer side.
  alignas(64) std::atomic<uint16_t> tail;
  uint16_t headSeen;  // a value head had; behind it or equal
  // Read by the producer for every event, written seldom.
  alignas(64) std::atomic<uint16_t> stopMode;
  // Stop mode as the user set it last (main loop only). stopMode follows it for the
  // characters that arrive from then on, which on a machine that holds characters back may
  // be a while later (SerHwStoreFromNow).
  uint16_t stopModeSet;
};

extern CapRing capRing;

// Program-start state: everything zero (tests).
void CapRingInit();
// head = tail = 0 with interrupts disabled; slots and lastTicks stay.
void CapRingReset();
// The producer's side while a handler runs: head, its copy of tail and the last event's
// ticks, taken from the ring once and put back once (head published then), so that a batch
// handler's run keeps them in registers.
struct CapRingProducer {
  uint16_t head, tailSeen;
  uint32_t lastTicks;
};
inline CapRingProducer CapRingProducerTake() {
  return {capRing.head.load(std::memory_order_relaxed), capRing.tailSeen, capRing.lastTicks};
}
inline void CapRingProducerPut(const CapRingProducer& p) {
  capRing.tailSeen = p.tailSeen;
  capRing.lastTicks = p.lastTicks;
  capRing.head.store(p.head, std::memory_order_release);
}
// The producer step on p, run by a receive handler with interrupts disabled.
inline void CapRingPutAt(CapRingProducer& p, int port, uint8_t iir, uint8_t rbr, uint8_t lsr,
                         uint32_t ticks, uint16_t timerWord) {
  if (capRing.stopMode.load(std::memory_order_relaxed)) return;
  uint16_t next = (p.head + 1) & CAP_RING_MASK;
  bool isData = iir == 4;
  bool isBreak = iir == 6 && (lsr & 0x18);
  if (next == p.tailSeen) p.tailSeen = capRing.tail.load(std::memory_order_acquire);
  if (next == p.tailSeen) {
    if (isData || isBreak)
      capRing.dropped[port == 2 ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!isData && !isBreak) return;  // overrun or parity only, or a cause that is not ours
  uint16_t delta = CapTickDelta(ticks, p.lastTicks);
  uint16_t portBit = port == 2 ? CAP_COM2 : 0;
  capRing.flags[p.head] = delta | portBit | (isBreak ? CAP_BREAK : 0);
  capRing.timer[p.head] = timerWord;
  if (isData) capRing.data[p.head] = rbr;
  p.lastTicks = ticks;
  p.head = next;
}
// Consumer side: head as it is now. A consumer that advances tail towards head must take it
// from here, so that its copy never falls behind tail.
inline uint16_t CapRingConsumerHead() {
  capRing.headSeen = capRing.head.load(std::memory_order_acquire);
  return capRing.headSeen;
}
// Consumer side: looks at head only when its copy says empty.
inline bool CapRingIsEmpty() {
  uint16_t tail = capRing.tail.load(std::memory_order_relaxed);
  return tail == capRing.headSeen && tail == CapRingConsumerHead();
}
// Stop mode on (nonzero) or off from now on; CapRingStopModeSet() is what was set last.
void CapRingSetStopMode(uint16_t on);
inline uint16_t CapRingStopModeSet() {
  return capRing.stopModeSet;
}
// Copies slot tail (ring not empty).
void CapRingPeek(uint8_t* data, uint16_t* flags, uint16_t* timer);
void CapRingAdvance();
