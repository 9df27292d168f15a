// The kit's costs: one cell written into the virtual screen, one list line, and frames sent
// to a real terminal (a pseudo-terminal drained by a thread): one changed line, the whole
// screen changed, a frame of the followed list at line rate, and the main loop's key poll
// between frames.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "platform/kit/kbd.h"
#include "platform/kit/mnu.h"
#include "platform/kit/vio.h"
#include "platform/term/term.h"

namespace {

void BM_VioZeichen(benchmark::State& state) {
  VioInit(80, 25);
  int i = 0;
  for (auto _ : state) {
    VioZeichen(i % 80, (i / 80) % 25, static_cast<uint8_t>(i), 0x1F);
    ++i;
  }
  benchmark::DoNotOptimize(vioScreen.cells.data());
}
BENCHMARK(BM_VioZeichen);

void BM_VioTextAttrListLine(benchmark::State& state) {
  VioInit(80, 25);
  static const char line[] =
      "  12345  00:00:01.234567  0.000123  COM1  41  A"
      "                              ";
  int row = 2;
  for (auto _ : state) {
    VioTextAttr(0, row, line, 0x1C);
    row = row == 23 ? 2 : row + 1;
  }
}
BENCHMARK(BM_VioTextAttrListLine);

// A terminal on a pseudo-terminal whose output a thread throws away.
class PtyTerminal {
 public:
  PtyTerminal() {
    openpty(&master_, &slave_, nullptr, nullptr, nullptr);
    winsize ws{25, 80, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &ws);
    drain_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        bytes_ += static_cast<uint64_t>(n);
      }
    });
    TermOptions o;
    o.termType = "xterm-256color";
    o.inFd = o.outFd = slave_;
    ok_ = TermOpen(&o) == 0;
    VioInit(80, 25);
  }
  ~PtyTerminal() {
    TermClose();
    stop_ = true;
    drain_.join();
    close(master_);
    close(slave_);
  }
  bool ok() const { return ok_; }
  // The bytes the terminal got so far, once it has taken what was written.
  uint64_t Bytes() {
    for (int i = 0; i < 100 && !Drained(); ++i) usleep(2000);
    return bytes_.load();
  }

 private:
  int master_ = -1, slave_ = -1;
  bool ok_ = false;
  bool Drained() const {
    usleep(5000);  // what was written reaches the master's side meanwhile
    int queued = 0;
    return ioctl(master_, FIONREAD, &queued) == 0 && queued == 0;
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread drain_;
};

void BM_FrameOneChangedLine(benchmark::State& state) {
  PtyTerminal t;
  if (!t.ok()) return state.SkipWithError("no terminal");
  TermRender(true);
  int n = 0;
  for (auto _ : state) {
    char line[80];
    for (int c = 0; c < 77; ++c) line[c] = static_cast<char>('A' + (n + c) % 26);
    line[77] = 0;
    VioTextAttr(0, 2 + n % 22, line, static_cast<uint8_t>(0x10 | (n % 15 + 1)));
    TermRender(true);
    ++n;
  }
  state.counters["frames"] = static_cast<double>(TermFrames());
}
BENCHMARK(BM_FrameOneChangedLine)->Unit(benchmark::kMicrosecond);

void BM_FrameWholeScreen(benchmark::State& state) {
  PtyTerminal t;
  if (!t.ok()) return state.SkipWithError("no terminal");
  TermRender(true);
  int n = 0;
  for (auto _ : state) {
    VioFuellen(0, 0, 80, 25, static_cast<uint8_t>(0xB0 + n % 3), static_cast<uint8_t>(n % 128));
    TermRender(true);
    ++n;
  }
}
BENCHMARK(BM_FrameWholeScreen)->Unit(benchmark::kMicrosecond);

// One frame of the followed list at 2 x 115200 Bd: the events of 1/58 s (397) held back as
// the program holds them, then the frame that draws them and sends the changed cells.
void BM_FrameFollowedListAtLineRate(benchmark::State& state) {
  PtyTerminal t;
  if (!t.ok()) return state.SkipWithError("no terminal");
  CfgReset();
  AppStateReset();
  DspReset();
  CapStoreFree();
  if (CapStoreAlloc() != 0) return state.SkipWithError("no store");
  cfgSettings.viewMode = 1;
  appState.followMode = 1;
  DspRedrawFrame();
  VioVorBild(DspFlush);
  DspSetDeferred(true);
  TermRender(true);
  uint64_t bytes0 = t.Bytes();
  unsigned long frames0 = TermFrames();
  uint32_t n = 0;
  uint16_t timer = 60000;
  for (auto _ : state) {
    if (capStore.count >= CAP_STORE_MAX - 1024) CapStoreReset();
    for (int i = 0; i < 397; ++i, ++n) {
      timer = static_cast<uint16_t>(timer - 104);  // a character time at 115200 Bd
      int32_t index = CapStoreAppend(static_cast<uint8_t>(n * 7), (n & 16) ? CAP_COM2 : 0, timer);
      if (index >= 0) DspFollowHold(index);
    }
    TermRender(true);
  }
  state.counters["bytes_per_frame"] =
      static_cast<double>(t.Bytes() - bytes0) / static_cast<double>(TermFrames() - frames0);
  DspSetDeferred(false);
  VioVorBild(nullptr);
  CapStoreFree();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameFollowedListAtLineRate)->Unit(benchmark::kMicrosecond);

// The main loop's poll for a key between frames (no key, a frame only every 1/60 s).
void BM_MainLoopKeyPoll(benchmark::State& state) {
  PtyTerminal t;
  if (!t.ok()) return state.SkipWithError("no terminal");
  int n = 0;
  for (auto _ : state) {
    VioZeichen(n % 80, 1, static_cast<uint8_t>(n), 0x17);
    KitEvent e;
    MnuEingabe(&e);
    benchmark::DoNotOptimize(e);
    ++n;
  }
  state.counters["frames"] = static_cast<double>(TermFrames());
}
BENCHMARK(BM_MainLoopKeyPoll);

}  // namespace
