// The receive path on the simulated PC: a byte latched into the UART, the interrupt taken,
// the handler's timer latch, tick read, register reads and ring step, and the consumer's
// take of the event; and the same through the batch path, a run of characters at a time.
#include <benchmark/benchmark.h>

#include <vector>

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

// Items are characters: a run of range(0) of them delivered, then all taken.
void BM_ReceiveRunAndTake(benchmark::State& state) {
  SimMachine sim;
  sim.logWrites = false;
  CfgReset();
  CapRingInit();
  TrgReset();
  HwInstall(&sim);
  SerSaveUarts();
  SerInstallHandlers();
  SerProgramUarts();
  std::vector<LineChar> run(static_cast<size_t>(state.range(0)));
  uint64_t ns = 1000000;
  uint8_t data;
  uint16_t flags, timer;
  bool batch = true;
  for (auto _ : state) {
    for (LineChar& c : run) {
      ns += 86805;  // one character at 115200 Bd
      c = {ns, LineEvent::Data, static_cast<uint8_t>(ns)};
    }
    batch &= sim.DeliverRun(1, run);
    for (size_t i = 0; i < run.size(); ++i) CapTakeEvent(&data, &flags, &timer);
    benchmark::DoNotOptimize(data);
  }
  if (!batch) state.SkipWithError("a run went one interrupt per character");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  SerRemoveHandlers();
  HwInstall(nullptr);
}
BENCHMARK(BM_ReceiveRunAndTake)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
