// One run of the real main loop pass on the simulated PC, fed with events of both ports and
// keys, drawing either per event or held back (where the events also go into the store and
// the views' books a run at a time); it records every frame the terminal would get. Two runs
// with the same choices must give the same frames cell for cell and the same store: the
// differential test runs them from seeds, the fuzz target from its input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/main_loop.h"
#include "app/menus.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "display/stream_view.h"
#include "display/time_base.h"
#include "platform/hw.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/mnu.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "platform/sim/sim_machine.h"

namespace deferred_player {

using Screen = std::vector<VioCell>;

// Where a run's decisions come from. Pick(n) is 0..n-1; More() is false when the run is to end.
class Choices {
 public:
  virtual ~Choices() = default;
  virtual uint32_t Pick(uint32_t n) = 0;
  virtual bool More() = 0;
};

class SeededChoices : public Choices {
 public:
  SeededChoices(uint32_t seed, int steps) : rng_(seed), steps_(steps) {}
  uint32_t Pick(uint32_t n) override { return rng_() % n; }
  bool More() override { return steps_-- > 0; }

 private:
  std::mt19937 rng_;
  int steps_;
};

// One byte per decision (two above 256 choices); zeros once the input is used up.
class ByteChoices : public Choices {
 public:
  ByteChoices(const uint8_t* bytes, size_t size) : p_(bytes), left_(size) {}
  uint32_t Pick(uint32_t n) override {
    uint32_t v = Byte();
    if (n > 256) v = v << 8 | Byte();
    return v % n;
  }
  bool More() override { return left_ > 0; }

 private:
  uint32_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  const uint8_t* p_;
  size_t left_;
};

// Keys from a script, and the frames a terminal would get: one before every modal wait (the
// renderer always draws before the program waits) and one at random polls, where a frame
// falls due. A frame runs the kit's hook first, as the renderer does.
class FrameScript : public KbdScript {
 public:
  FrameScript(uint32_t seed, int oneIn) : rng_(seed), oneIn_(oneIn) {}

  bool Poll(uint16_t* key) override {
    if (rng_() % oneIn_ == 0) Take();
    return KbdScript::Poll(key);
  }
  bool WaitModal(int timeout_ms) override {
    Take();
    return KbdScript::WaitModal(timeout_ms);
  }
  void Take() {
    Screen before = vioScreen.cells;
    VioBildVorbereiten();
    if (vioScreen.cells != before) ++framesWithHeldDrawing;
    frames.push_back(vioScreen.cells);
  }

  std::vector<Screen> frames;
  int framesWithHeldDrawing = 0;  // frames for which the hook drew something

 private:
  std::mt19937 rng_;
  int oneIn_;
};

struct Outcome {
  std::vector<Screen> frames;
  int framesWithHeldDrawing = 0;
  int32_t count = 0;
  AppState state;
  DspStreamPos stream;
  int followRow = 0;
  DspTickSumState sum;
  uint64_t store = 0;  // the stored events' words, hashed
};

// FNV-1a over the stored events' three words.
inline uint64_t StoreHash() {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  for (int32_t i = 0; i < capStore.count; ++i) {
    mix(capStore.flags[i]);
    mix(capStore.timer[i]);
    mix(capStore.data[i]);
  }
  return h;
}

// Overflow rules: off, one that fires every 1024 events, one that empties the store (the
// append then gives no index), one that keeps a few KB, and one that, once the store is
// nearly full, drops the oldest event at every append, so every index moves by one.
struct Rule {
  int16_t minFreeKb, rescueKb;
};
constexpr Rule kRules[] = {{0, 0}, {126, 1}, {125, 0}, {120, 3}, {1, 127}};
constexpr int32_t kRuleByOneFrom = 130048;  // the count at which {1, 127} first fires

constexpr uint16_t kAltF5 = 0x93F, kAltF8 = 0x942;

class Player {
 public:
  Player(Choices& choices, bool deferred) : c_(choices), deferred_(deferred) {}

  Outcome Play() {
    Start();
    while (c_.More()) {
      if (c_.Pick(10) < 7)
        Feed(1 + static_cast<int>(c_.Pick(byOne_ ? 20 : 400)), c_.Pick(1u << 16));
      else
        Keys();
      // A few passes, so that keys meet events still queued; now and then everything.
      int passes = c_.Pick(4) == 0 ? 100000 : 1 + static_cast<int>(c_.Pick(12));
      for (int p = 0; p < passes && (!CapRingIsEmpty() || keys_->remaining() > 0); ++p) {
        bool idle;
        AppPass(&idle);
      }
    }
    keys_->Take();
    Outcome o{keys_->frames,  keys_->framesWithHeldDrawing,
              capStore.count, appState,
              DspStream,      DspFollowRow,
              DspTickSum,     StoreHash()};
    Stop();
    return o;
  }

 private:
  void Start() {
    CfgReset();
    AppStateReset();
    CapRingInit();
    TrgReset();
    DspReset();
    VioTerminal(80, 25, true);
    VioInit(80, 25);
    WinInit();
    KitPaletteSetzen(0);
    MnuReset();
    HwInstall(&sim_);
    sim_.logWrites = false;
    if (CapStoreAlloc() != 0) std::abort();
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    constexpr int kFrameOneIn[] = {1, 4, 25};
    keys_ = std::make_unique<FrameScript>(c_.Pick(1u << 16), kFrameOneIn[c_.Pick(3)]);
    KbdCursorAus();

    AppSetUpMenus();

    CfgSettings& s = cfgSettings;
    s.viewMode = static_cast<int16_t>(c_.Pick(2));
    appState.followMode = static_cast<int16_t>(c_.Pick(2));
    MnuMarker(CmdFollow, appState.followMode);
    const Rule& rule = kRules[c_.Pick(std::size(kRules))];
    s.minFreeKb = rule.minFreeKb;
    s.rescueKb = rule.rescueKb;
    s.timeBase = static_cast<int8_t>(c_.Pick(DSP_TIME_BASES));
    // A store filled at the start, nearly full or just below the rule that moves all events
    // at every append; such a run keeps it (no stop sequence, F8 for F9).
    byOne_ = rule.minFreeKb == 1;
    keep_ = byOne_ || (rule.minFreeKb == 0 && c_.Pick(2));
    int32_t fill = !keep_ ? 0 : byOne_ ? kRuleByOneFrom - 40 : CAP_STORE_MAX - 40;
    for (int32_t i = 0; i < fill; ++i)
      CapStoreAppend(static_cast<uint8_t>(i), static_cast<uint16_t>(i % 3), 0);
    appState.listTop = capStore.count;
    if (!keep_ && c_.Pick(2)) {
      // A stop sequence that the feed completes now and then: the write-out fails (no such
      // directory) and shows its box over the screen, then the screen is redrawn.
      s.triggerEnabled = 1;
      s.stopTrigger.port = 1;
      s.stopTrigger.bytes[0] = 0x55;
      s.stopTrigger.bytes[1] = 0xAA;
      s.stopTrigger.length = 2;
    }
    std::strcpy(s.fileName, "/nonexistent-ke-mir-dir/MESS");
    trgStopHooks = {AppStopSave, DspRedrawFrame};
    AppDeferDrawing(deferred_);
    DspRedrawFrame();
  }

  void Stop() {
    AppDeferDrawing(false);
    trgStopHooks = {nullptr, nullptr};
    MnuReset();
    keys_.reset();
    SerRemoveHandlers();
    CapStoreFree();
    HwInstall(nullptr);
    WinInit();
    DspReset();
  }

  // Runs of one port, every kind of byte, breaks and framing errors, and gaps from a
  // character time to minutes, so that every time base overflows now and then. The events'
  // details come from their own generator: the choices decide only how many, and its seed.
  void Feed(int events, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < events; ++i) {
      if (rng() % 10 == 0) com_ = 3 - com_;
      uint32_t gap = rng() % 1000;
      now_ += gap < 900   ? 86806 + rng() % 20000
              : gap < 970 ? rng() % 3000000
              : gap < 995 ? rng() % 3000000000ull
                          : 60000000000ull + rng() % 100000000000ull;
      sim_.SetTimeNs(now_);
      uint32_t kind = rng() % 100;
      if (kind < 2) {
        sim_.Deliver(com_, LineEvent::Break);
      } else if (kind < 3) {
        sim_.Deliver(com_, LineEvent::Framing, static_cast<uint8_t>(rng()));
      } else if (kind < 4 && com_ == 1) {
        sim_.DeliverByte(1, 0x55);  // the stop sequence, when it is set
        sim_.DeliverByte(1, 0xAA);
      } else {
        const uint8_t specials[] = {0x00, 0x20, 0xFF, 0x0D, 0x0A, 0x1F, 0x7F};
        uint8_t b = kind < 30   ? specials[rng() % std::size(specials)]
                    : kind < 60 ? static_cast<uint8_t>(0x21 + rng() % 94)
                                : static_cast<uint8_t>(rng());
        sim_.DeliverByte(com_, b);
      }
    }
  }

  // One command by its key, with the dialog keys it needs; a menu, a window or a dialog
  // saves the screen under it and restores it.
  void Keys() {
    FrameScript& k = *keys_;
    switch (c_.Pick(19)) {
      case 0:
      case 1:
        k.Push(KbdF(4));  // view
        break;
      case 2:
      case 3:
        k.Push(KbdF(5));  // follow
        break;
      case 4:
        k.Push(KbdF(6));  // hex / ASCII
        break;
      case 5:
        k.Push(KbdF(8));  // clear screen
        break;
      case 6:
        k.Push(KbdF(keep_ ? 8 : 9));  // clear buffer
        break;
      case 7:
        k.Push(KbdF(7)).Push(KbdF(7));  // stop mode on and off again
        break;
      case 8:
        k.Push(kAltF5);  // time base
        for (int i = c_.Pick(5); i > 0; --i) k.Push(KBD_DOWN);
        k.Push(KBD_ENTER);
        break;
      case 9:
        k.Push(kAltF8);  // colours: the four groups, each moved a little
        for (int g = 0; g < 4; ++g) {
          for (int i = c_.Pick(4); i > 0; --i) k.Push(c_.Pick(2) ? KBD_DOWN : KBD_UP);
          k.Push(KBD_TAB);
        }
        k.Push(KBD_ENTER);
        break;
      case 10:
        k.Push({KBD_F10, KBD_RIGHT, KBD_DOWN, KBD_ESC, KBD_ESC});  // into the menus and out
        break;
      case 11:
        k.Push({KBD_F1, KBD_ESC});  // help window
        break;
      case 12:
        k.Push({KbdF(2), KBD_ESC});  // save-as dialog, cancelled
        break;
      case 13:
        k.Push(KBD_UP);
        break;
      case 14:
        k.Push(KBD_DOWN);
        break;
      case 15:
        k.Push(KBD_PGUP);
        break;
      case 16:
        k.Push(KBD_PGDN);
        break;
      case 17:
        k.Push(KBD_HOME);
        break;
      default:
        k.Push(KBD_END);
        break;
    }
  }

  Choices& c_;
  bool deferred_;
  SimMachine sim_;
  std::unique_ptr<FrameScript> keys_;
  uint64_t now_ = 1000000000;
  int com_ = 1;
  bool byOne_ = false;  // every append moves the whole store
  bool keep_ = false;   // the store filled at the start is not emptied
};

inline std::string Row(const Screen& s, int row) {
  std::string t;
  for (int c = 0; c < 80; ++c) t += static_cast<char>(s[row * 80 + c].ch);
  return t;
}

// What differs between the per-event run and the deferred one: the first frame and cell
// that differ with both rows, or the state left behind; "" when nothing does.
inline std::string Difference(const Outcome& ref, const Outcome& def) {
  if (ref.frames.size() != def.frames.size())
    return std::to_string(ref.frames.size()) + " frames per event, " +
           std::to_string(def.frames.size()) + " deferred";
  for (size_t f = 0; f < ref.frames.size(); ++f) {
    const Screen &a = ref.frames[f], &b = def.frames[f];
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      int row = static_cast<int>(i / 80), col = static_cast<int>(i % 80);
      char where[128];
      std::snprintf(where, sizeof where,
                    "frame %zu row %d col %d: %02X/%02X deferred, %02X/%02X per event", f, row, col,
                    b[i].ch, b[i].attr, a[i].ch, a[i].attr);
      return std::string(where) + "\n  per event: " + Row(a, row) + "\n  deferred:  " + Row(b, row);
    }
  }
  bool same = ref.count == def.count && ref.state.listTop == def.state.listTop &&
              ref.state.listDrawnTop == def.state.listDrawnTop &&
              ref.stream.row == def.stream.row && ref.stream.col == def.stream.col &&
              ref.stream.lineOpen == def.stream.lineOpen && ref.followRow == def.followRow &&
              ref.sum.index == def.sum.index && ref.sum.sum == def.sum.sum &&
              ref.store == def.store;
  if (!same) return "the same frames, but the views' or the store's state differs";
  if (ref.framesWithHeldDrawing != 0) return "per-event drawing held something back";
  return "";
}

}  // namespace deferred_player
