#include "app/main_loop.h"

#include "app/commands.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "dialogs/buffer_dialog.h"
#include "dialogs/error_box.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/trigger_dialog.h"
#include "display/deferred.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "display/stream_view.h"
#include "files/capfile.h"
#include "files/listing.h"
#include "platform/cp437.h"
#include "platform/hw.h"
#include "platform/journal.h"
#include "platform/kit/kbd.h"
#include "platform/kit/mnu.h"
#include "platform/kit/std.h"
#include "platform/kit/vio.h"
#include "tools/ascii_table.h"
#include "tools/base_converter.h"
#include "tools/help_text.h"

void (*appStatusPoll)() = nullptr;

namespace {

bool gQuit = false;
constexpr int kFramePauseMs = 17;  // just over a frame at 60 frames a second: one wake-up a frame
// While paced, signals and devices are looked at every few frames (about 15 times a second): a
// signal ends the frame's wait at once, so a quit comes within a few quick turns.
constexpr uint32_t kPacedFramesPerStatus = 4;
constexpr int kEventsPerPass = 512;
// Under sustained traffic that never lets the loop idle: signals and devices every so many
// passes (some 260,000 events).
constexpr uint32_t kBusyPassesPerStatus = 512;

// List position arithmetic is 32-bit without bounds; the re-draw clamps. Wrapping unsigned
// arithmetic keeps repeated presses from overflowing into undefined behaviour.
void MoveList(int32_t by) {
  appState.listTop =
      static_cast<int32_t>(static_cast<uint32_t>(appState.listTop) + static_cast<uint32_t>(by));
}

void CmdSaveAction() {
  if (StdSpeichernUnter(CFG_FILE_NAME_SIZE, cfgSettings.fileName)) LstSave(cfgSettings.fileName);
}

void CmdPrintAction() {
  LstSave("PRN");
}

void CmdLoadAction() {
  int16_t result = CapFileLoad();
  if (result != 0) {
    DlgErrorBox(result);
    return;
  }
  appState.listTop = 0;
  appState.listDrawnTop = 1;
  appState.followMode = 0;
  MnuMarker(CmdFollow, 0);
}

void CmdHexAsciiAction() {
  MnuMarker(CmdHexAscii, 2);
  appState.asciiMode = appState.asciiMode == 0 ? 1 : 0;
  DspRedrawFrame();
}

void CmdStopModeAction() {
  MnuMarker(CmdStopMode, 2);
  uint16_t on = CapRingStopModeSet() == 0 ? 1 : 0;
  // Characters that came before this, and still wait for room in the ring, are recorded
  // under the old mode: stop mode acts on what arrives from now on.
  CapRingSetStopMode(on);
  JnlMarkFromNow(on ? JnlNote::StopModeOn : JnlNote::StopModeOff);
  VioAttribut(55, 24, 4, 1, on ? ClrStatusActive : ClrStatus);
}

void CmdClearScreenAction() {
  DspRedrawFrame();
}

void CmdClearBufferAction() {
  CapStoreReset();
  // The emptied store begins with the event waiting at tail, or with the next to come.
  if (CapRingIsEmpty())
    JnlMarkFromNow(JnlNote::StoreCleared);
  else
    JnlMarkAtSlot(JnlNote::StoreCleared, capRing.tail.load(std::memory_order_relaxed));
  DspRedrawFrame();
}

void CmdTimeBaseAction() {
  DlgTimeBase();
  ++appState.listDrawnTop;
}

void CmdViewAction() {
  cfgSettings.viewMode = cfgSettings.viewMode == 1 ? 0 : 1;
  ++appState.listDrawnTop;
  DspRedrawFrame();
}

void CmdBufferParamsAction() {
  DlgBufferParams(&cfgSettings.minFreeKb, &cfgSettings.rescueKb);
}

void CmdColoursAction() {
  DlgColours();
  DspRedrawFrame();
}

void CmdFollowAction() {
  if (appState.followMode == 1) {
    appState.followMode = 0;
  } else {
    appState.followMode = 1;
    appState.listTop = capStore.count;
    DspRedrawFrame();
  }
  MnuMarker(CmdFollow, 2);
}

void CmdHelpAction() {
  StdHilfe("Hilfetext für Ke-Mir"_cp, HlpLines);
}

struct Action {
  int16_t id;
  void (*run)();
};

const Action kActions[] = {
    {CmdSave, CmdSaveAction},
    {CmdPrint, CmdPrintAction},
    {CmdLoad, CmdLoadAction},
    {CmdHexAscii, CmdHexAsciiAction},
    {CmdStopMode, CmdStopModeAction},
    {CmdClearScreen, CmdClearScreenAction},
    {CmdClearBuffer, CmdClearBufferAction},
    {CmdInterface, DlgInterface},
    {CmdTrigger, DlgTrigger},
    {CmdTimeBase, CmdTimeBaseAction},
    {CmdView, CmdViewAction},
    {CmdBufferParams, CmdBufferParamsAction},
    {CmdColours, CmdColoursAction},
    {CmdFollow, CmdFollowAction},
    {CmdLineUp, [] { MoveList(-1); }},
    {CmdLineDown, [] { MoveList(1); }},
    {CmdPageDown, [] { MoveList(22); }},
    {CmdPageUp, [] { MoveList(-22); }},
    {CmdHome, [] { appState.listTop = 0; }},
    {CmdEnd, [] { appState.listTop = capStore.count - 22; }},
    {CmdAsciiTable, AccAsciiTable},
    {CmdCalculator, ToolBaseConverter},
    {CmdHelp, CmdHelpAction},
};

// A stored event onto the screen: drawn at once, or booked for the frame (held).
void ShowEvent(int32_t index, bool held) {
  if (cfgSettings.viewMode == 0)
    held ? DspStreamHold(index) : DspStreamShow(index);
  else if (appState.followMode == 1)
    held ? DspFollowHold(index) : DspFollowLine(index);
}

// A run of events just appended (CapTakeRun), held: the followed list books it at once, any
// other view event by event, as ShowEvent would.
void HoldRun(int32_t first, int32_t n) {
  if (cfgSettings.viewMode == 1 && appState.followMode == 1) {
    DspFollowHoldRun(first, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) ShowEvent(first + i, true);
}

}  // namespace

bool AppDispatch(int16_t cmd) {
  DspFlush();  // a command may draw over the screen, save it under a window, or clear it
  if (cmd == CmdExit) return false;
  for (const Action& a : kActions)
    if (a.id == cmd) {
      a.run();
      break;
    }
  return true;
}

bool AppPass(bool* idle) {
  KitEvent ev;
  MnuEingabe(&ev);
  bool busy = ev.type != KIT_EVENT_NONE;
  if (ev.type == KIT_EVENT_KEY && ev.key == KBD_F1) {
    ev.type = KIT_EVENT_COMMAND;
    ev.command = CmdHelp;
  }
  if (ev.type == KIT_EVENT_COMMAND && !AppDispatch(ev.command)) return false;

  // Under traffic a pass takes a run of events: the look at the keyboard and the terminal
  // costs as much as a few events, and a run of 512 takes a few microseconds where runs go at
  // once (held): a frame's worth at 2 x 115200 Bd, the reference path about 100 us.
  uint8_t data;
  uint16_t flags, timer;
  // Held, an event costs its bookkeeping; the frame hook draws what is still on the screen.
  // Held, the events also go from the ring into the store and the views' books a run at a
  // time, as far as nothing but appending happens (the trigger is off, no overflow rule).
  const bool held = DspDeferred();
  int taken = 0;
  while (taken < kEventsPerPass) {
    int32_t first;
    if (int32_t run = held ? CapTakeRun(kEventsPerPass - taken, &first) : 0; run > 0) {
      busy = true;
      HoldRun(first, run);
      taken += run;
      continue;
    }
    if (!CapTakeEvent(&data, &flags, &timer)) break;
    busy = true;
    ++taken;
    int32_t index = CapStoreAppend(data, flags, timer);
    if (index >= 0) ShowEvent(index, held);
  }
  // Characters may be waiting for room in the ring (a dialog was open): they may come now.
  if (taken > 0 && HwMachine()) HwMachine()->RoomInRing();
  if (appState.listTop != appState.listDrawnTop && appState.followMode == 0 &&
      cfgSettings.viewMode == 1)
    DspListRedraw();
  *idle = !busy;
  return !gQuit;
}

void AppDeferDrawing(bool on) {
  VioVorBild(on ? DspFlush : nullptr);
  DspSetDeferred(on);
}

void AppStopSave(const char* fileName) {
  DspFlush();
  LstSave(fileName);
}

// Waiting: with nothing to do the loop sleeps until a key, a signal or the machine's wake-up
// (an event came). Under traffic it comes at the frame rate instead: after each wake-up it
// waits a frame's time (keys and signals still end the wait at once, and so does a ring that
// is half full), takes what came meanwhile, and waits again as long as something came. The
// screen shows at most 60 frames a second and the ring holds 16383 events, so coming for
// every arriving chunk of a line would only cost wake-ups.
void AppMainLoop() {
  Machine* machine = HwMachine();
  bool cleared = false;
  bool pacing = false;  // events came since the last wait: the next wait is a frame's
  uint32_t passes = 0, pacedFrames = 0;
  while (true) {
    bool idle = false;
    if (!AppPass(&idle)) break;
    if (!idle) {
      cleared = false;
      // Under sustained traffic the loop never idles: look at signals and devices now and
      // then all the same.
      if (++passes % kBusyPassesPerStatus == 0 && appStatusPoll) appStatusPoll();
      continue;
    }
    if (pacing) {
      if (machine) machine->TakeWakeup();
      if (++pacedFrames % kPacedFramesPerStatus == 0 && appStatusPoll) appStatusPoll();
      bool key = KbdWarten(kFramePauseMs, machine ? machine->WakeupFd() : -1);
      // Something came in that frame: pace the next one too.
      pacing = !key && machine && !CapRingIsEmpty();
      continue;
    }
    if (!cleared) {
      // Clear the wake-up first, then look once more: an event queued after the clear
      // sets it again, so the wait below cannot sleep over it.
      if (machine) machine->ClearWakeup();
      if (appStatusPoll) appStatusPoll();
      cleared = true;
      continue;
    }
    bool key = KbdWarten(1000, machine ? machine->WakeupFd() : -1);
    cleared = false;
    pacing = !key;
  }
  gQuit = false;
}

void AppRequestQuit() {
  gQuit = true;
}
bool AppQuitRequested() {
  return gQuit;
}
