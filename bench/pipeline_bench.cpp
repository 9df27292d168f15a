// The main loop's passes per event on the simulated PC: events from the ring through the
// trigger into the store and onto the screen, in the stream view, in the followed list and in
// the followed message view, drawn per event (the reference) or held back as the program
// does, with the frame's flush after each ring's worth of events (16383, about a frame's
// worth at 1,000,000 per second). The analysis follows the store in every pass.
#include <benchmark/benchmark.h>

#include "analysis/live.h"
#include "app/main_loop.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "display/message_view.h"
#include "platform/hw.h"
#include "platform/kit/vio.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr uint64_t kCharNs = 86806;  // one character at 115200 Bd

struct Pipeline {
  SimMachine sim;
  uint64_t now = 0;
  uint32_t n = 0;
  explicit Pipeline(int view) {
    sim.logWrites = false;
    CfgReset();
    CfgAnalysisReset();  // auto, unless asked: another benchmark may have set a protocol
    if (view == 3) cfgAnalysis.protocol = CfgProtocol::ModbusRtu;
    AppStateReset();
    CapRingInit();
    TrgReset();
    VioInit(80, 25);
    HwInstall(&sim);
    DspReset();
    AnaLiveReset();
    if (CapStoreAlloc() != 0) std::abort();
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    cfgSettings.viewMode = static_cast<int16_t>(view == 0 ? 0 : 1);
    cfgSettings.minFreeKb = 8;  // the overflow rule keeps the store from filling up
    cfgSettings.rescueKb = 64;
    appState.followMode = view >= 1 ? 1 : 0;
    DspMessagesShow(view >= 2);
    DspRedrawFrame();
  }
  ~Pipeline() {
    DspMessagesShow(false);
    AnaLiveReset();
    SerRemoveHandlers();
    CapStoreFree();
    HwInstall(nullptr);
  }
  // One received character a character time after the last: 16-byte messages on
  // alternating ports, as a request and its answer come.
  void Receive() {
    now += kCharNs;
    sim.SetTimeNs(now);
    sim.DeliverByte(1 + ((n >> 4) & 1), static_cast<uint8_t>(n * 7));
    ++n;
  }
};

// Arg 0: 0 stream view, 1 the vertical list in follow mode, 2 the message view following
// (protocol auto), 3 the same with every message checked as Modbus RTU (none holds: the bytes
// are no Modbus).
// Arg 1: 1 held back, 0 per event.
void BM_MainLoopPassPerEvent(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)));
  AppDeferDrawing(state.range(1) != 0);
  constexpr int kBatch = CAP_RING_SIZE - 1;
  bool idle;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) p.Receive();
    state.ResumeTiming();
    while (!CapRingIsEmpty()) AppPass(&idle);
    VioBildVorbereiten();  // the frame, as the renderer calls it
  }
  AppDeferDrawing(false);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(kBatch),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MainLoopPassPerEvent)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({3, 1});

}  // namespace
