// Capture store and ring consumer: append throughput, the overflow rule at its largest
// rescue amount, and the start search over a full ring. Interrupt sections go to the
// simulated PC's interrupt flag.
#include <benchmark/benchmark.h>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/kit/vio.h"
#include "platform/sim/sim_machine.h"

namespace {

struct CaptureBench {
  SimMachine sim;
  CaptureBench() {
    CfgReset();
    CapRingInit();
    TrgReset();
    VioInit(80, 25);
    HwInstall(&sim);
    if (CapStoreAlloc() != 0) std::abort();
  }
  ~CaptureBench() {
    CapStoreFree();
    HwInstall(nullptr);
  }
};

// Appends with the rule off; the store is emptied when full, so every append stores.
void BM_StoreAppend(benchmark::State& state) {
  CaptureBench bench;
  uint32_t n = 0;
  for (auto _ : state) {
    if (capStore.count == CAP_STORE_MAX) CapStoreReset();
    benchmark::DoNotOptimize(CapStoreAppend(static_cast<uint8_t>(n), static_cast<uint16_t>(n),
                                            static_cast<uint16_t>(n >> 3)));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreAppend);

// minFreeKb 1, rescueKb 127: once the store holds 127 KB every append fires the rule and
// moves 130048 events down by one slot.
void BM_OverflowRuleAt127Kb(benchmark::State& state) {
  CaptureBench bench;
  cfgSettings.minFreeKb = 1;
  cfgSettings.rescueKb = 127;
  while (capStore.count < 130048) CapStoreAppend(0x41, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(CapStoreAppend(0x42, 0, 0));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{130048} * 5);
}
BENCHMARK(BM_OverflowRuleAt127Kb)->Unit(benchmark::kMicrosecond);

void QueueAll(uint8_t data, uint16_t flags) {
  for (int i = 0; i < CAP_RING_SIZE; ++i) {
    capRing.data[i] = data;
    capRing.flags[i] = flags;
  }
}
void SetQueued(uint16_t tail, uint16_t head) {
  capRing.tail = tail;
  capRing.head = head;
  capRing.headSeen = tail;  // the consumer's copy: looks at head again
  capRing.tailSeen = tail;
}

// 16383 queued events of the start port, a 48-byte sequence of 47 x 41 and 42: every
// candidate matches 47 bytes before it fails, and every event is discarded.
void BM_StartSearchWorstCase(benchmark::State& state) {
  CaptureBench bench;
  cfgSettings.triggerEnabled = 1;
  TrgSequence& seq = cfgSettings.startTrigger;
  seq.port = 1;
  seq.length = TRG_SEQUENCE_MAX;
  for (int i = 0; i < TRG_SEQUENCE_MAX; ++i) seq.bytes[i] = i == TRG_SEQUENCE_MAX - 1 ? 0x42 : 0x41;
  QueueAll(0x41, 0);
  uint8_t d;
  uint16_t f, t;
  for (auto _ : state) {
    SetQueued(0, CAP_RING_SIZE - 1);
    benchmark::DoNotOptimize(CapTakeEvent(&d, &f, &t));
  }
  state.counters["events"] = CAP_RING_SIZE - 1;
}
BENCHMARK(BM_StartSearchWorstCase)->Unit(benchmark::kMicrosecond);

// A candidate of the start port followed only by the other port's events: each call scans
// to head and waits (ring not full), the cost of every main-loop pass while it waits.
void BM_StartSearchWaitingCandidate(benchmark::State& state) {
  CaptureBench bench;
  cfgSettings.triggerEnabled = 1;
  TrgSequence& seq = cfgSettings.startTrigger;
  seq.port = 1;
  seq.length = 2;
  seq.bytes[0] = 0x41;
  seq.bytes[1] = 0x42;
  QueueAll(0x55, CAP_COM2);
  capRing.data[0] = 0x41;
  capRing.flags[0] = 0;
  uint8_t d;
  uint16_t f, t;
  SetQueued(0, CAP_RING_SIZE - 2);
  for (auto _ : state) benchmark::DoNotOptimize(CapTakeEvent(&d, &f, &t));
  state.counters["events"] = CAP_RING_SIZE - 2;
}
BENCHMARK(BM_StartSearchWaitingCandidate)->Unit(benchmark::kMicrosecond);

// No candidate at all: the cost of discarding 16383 events.
void BM_StartSearchDiscardOnly(benchmark::State& state) {
  CaptureBench bench;
  cfgSettings.triggerEnabled = 1;
  cfgSettings.startTrigger.length = 1;
  cfgSettings.startTrigger.bytes[0] = 0x41;
  QueueAll(0x30, 0);
  uint8_t d;
  uint16_t f, t;
  for (auto _ : state) {
    SetQueued(0, CAP_RING_SIZE - 1);
    benchmark::DoNotOptimize(CapTakeEvent(&d, &f, &t));
  }
}
BENCHMARK(BM_StartSearchDiscardOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
