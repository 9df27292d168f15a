// The receive path on the simulated PC: a byte latched into the UART, the interrupt taken,
// the handler's timer latch, tick read, register reads and ring step, and the consumer's
// take of the event.
#include <benchmark/benchmark.h>

#include "capture/ring.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/sim/sim_machine.h"

namespace {

void BM_ReceiveHandlerAndTake(benchmark::State& state) {
  SimMachine sim;
  sim.logWrites = false;
  CfgReset();
  CapRingInit();
  TrgReset();
  HwInstall(&sim);
  SerSaveUarts();
  SerInstallHandlers();
  SerProgramUarts();
  uint64_t ns = 1000000;
  uint8_t data;
  uint16_t flags, timer;
  for (auto _ : state) {
    ns += 86805;  // one character at 115200 Bd
    sim.DeliverAt(ns, 1, LineEvent::Data, static_cast<uint8_t>(ns));
    CapTakeEvent(&data, &flags, &timer);
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
  SerRemoveHandlers();
  HwInstall(nullptr);
}
BENCHMARK(BM_ReceiveHandlerAndTake);

}  // namespace
