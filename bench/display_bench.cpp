// Events per second appended to the capture store and drawn into the virtual screen, in the
// horizontal stream view and in the vertical list's follow mode: drawn per event (the
// reference), and held back as the program does, with what is still on the screen drawn once
// per frame (every kFrameEvents events, a frame's worth at 1,000,000 events per second).
// Target: 1,000,000 per second, so that two ports at 3 Mbaud never fill the receive ring
// while the main loop runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "display/stream_view.h"
#include "platform/kit/vio.h"

namespace {

// A dialogue: COM1 sends a 16-byte request, COM2 answers with 4 bytes; every byte value
// comes by, control characters included. Timer words step about one character time apart.
struct Feed {
  std::vector<uint8_t> data;
  std::vector<uint16_t> flags;
  std::vector<uint16_t> timer;
};

Feed MakeFeed() {
  Feed f;
  uint16_t t = 60000;
  for (int i = 0; i < 4096; ++i) {
    bool com2 = i % 20 >= 16;
    f.data.push_back(static_cast<uint8_t>(i * 7));
    f.flags.push_back(static_cast<uint16_t>((com2 ? CAP_COM2 : 0) | (i % 97 == 0 ? 1 : 0)));
    t = static_cast<uint16_t>(t - 87);
    f.timer.push_back(t);
  }
  return f;
}

void Setup(int viewMode, int asciiMode) {
  CfgReset();
  AppStateReset();
  CapRingInit();
  VioInit(80, 25);
  DspReset();
  CapStoreFree();
  CapStoreAlloc();
  cfgSettings.viewMode = static_cast<int16_t>(viewMode);
  appState.asciiMode = static_cast<int16_t>(asciiMode);
  appState.followMode = viewMode;
  DspRedrawFrame();
}

constexpr int kFrameEvents = 16667;

// flushEvery: events between two frames' flushes of the held drawing, 0 for none.
template <typename Show>
void Run(benchmark::State& state, Show show, int flushEvery = 0) {
  const Feed feed = MakeFeed();
  size_t k = 0;
  int sinceFlush = 0;
  for (auto _ : state) {
    // A full store takes no more events; start it again as F9 would.
    if (capStore.count >= CAP_STORE_MAX) CapStoreReset();
    int32_t n = CapStoreAppend(feed.data[k], feed.flags[k], feed.timer[k]);
    if (n >= 0) show(n);
    k = (k + 1) & 4095;
    if (flushEvery && ++sinceFlush == flushEvery) {
      DspFlush();
      sinceFlush = 0;
    }
  }
  DspFlush();
  benchmark::DoNotOptimize(vioScreen.cells.data());
  state.SetItemsProcessed(state.iterations());
  CapStoreFree();
}

void BM_StreamViewHex(benchmark::State& state) {
  Setup(0, 0);
  Run(state, [](int32_t n) { DspStreamShow(n); });
}
BENCHMARK(BM_StreamViewHex);

void BM_StreamViewAscii(benchmark::State& state) {
  Setup(0, 1);
  Run(state, [](int32_t n) { DspStreamShow(n); });
}
BENCHMARK(BM_StreamViewAscii);

void BM_FollowLine(benchmark::State& state) {
  Setup(1, 0);
  Run(state, [](int32_t n) { DspFollowLine(n); });
}
BENCHMARK(BM_FollowLine);

void BM_StreamViewHexHeld(benchmark::State& state) {
  Setup(0, 0);
  Run(
      state, [](int32_t n) { DspStreamHold(n); }, kFrameEvents);
}
BENCHMARK(BM_StreamViewHexHeld);

void BM_StreamViewAsciiHeld(benchmark::State& state) {
  Setup(0, 1);
  Run(
      state, [](int32_t n) { DspStreamHold(n); }, kFrameEvents);
}
BENCHMARK(BM_StreamViewAsciiHeld);

void BM_FollowLineHeld(benchmark::State& state) {
  Setup(1, 0);
  Run(
      state, [](int32_t n) { DspFollowHold(n); }, kFrameEvents);
}
BENCHMARK(BM_FollowLineHeld);

// A full store takes no event and hands out its last one again; the follow line must still
// cost one line, not a pass over the store.
void BM_FollowLineFullStore(benchmark::State& state) {
  Setup(1, 0);
  const Feed feed = MakeFeed();
  for (int32_t k = 0; k < CAP_STORE_MAX; ++k)
    CapStoreAppend(feed.data[k & 4095], feed.flags[k & 4095], feed.timer[k & 4095]);
  size_t k = 0;
  for (auto _ : state) {
    int32_t n = CapStoreAppend(feed.data[k], feed.flags[k], feed.timer[k]);
    DspFollowLine(n);
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
  CapStoreFree();
}
BENCHMARK(BM_FollowLineFullStore);

}  // namespace
