#include "app/main_loop.h"

#include <chrono>

#include "analysis/live.h"
#include "analysis/search.h"
#include "app/commands.h"
#include "app/note_command.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "dialogs/buffer_dialog.h"
#include "dialogs/error_box.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/protocol_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/trigger_dialog.h"
#include "display/deferred.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "display/message_view.h"
#include "display/search_hit.h"
#include "display/stats_window.h"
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
uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace
uint64_t (*appClockNs)() = SteadyNs;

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
  // The message view shows the file from its first message.
  if (DspMessagesShown()) DspMessagesHome();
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
  if (DspMessagesShown()) DspMessagesHeader();
}

// F4 leaves the message view for the other of the two views it always switched between.
void CmdViewAction() {
  DspMessagesShow(false);
  MnuMarker(CmdMessages, 0);
  cfgSettings.viewMode = cfgSettings.viewMode == 1 ? 0 : 1;
  ++appState.listDrawnTop;
  DspRedrawFrame();
}

// A new line makes other messages (their frame gap, their character time).
void CmdInterfaceAction() {
  JnlLine before = JnlLineOfSettings();
  DlgInterface();
  if (!(JnlLineOfSettings() == before)) AnaRestart();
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
  StdHilfe("Hilfetext für Ke-Mir"_cp, HlpWindowLines());
}

// The scroll commands move the message view's cursor while it is shown, the list position
// otherwise; a move back in the message view ends its following.
void Scroll(int32_t by) {
  if (!DspMessagesShown()) {
    MoveList(by);
    return;
  }
  if (DspMessagesMove(by)) MnuMarker(CmdFollow, 0);
}

void CmdHomeAction() {
  if (!DspMessagesShown()) {
    appState.listTop = 0;
    return;
  }
  if (DspMessagesHome()) MnuMarker(CmdFollow, 0);
}

void CmdEndAction() {
  if (!DspMessagesShown()) {
    appState.listTop = capStore.count - 22;
    return;
  }
  DspMessagesEnd();
}

void CmdMessagesAction() {
  bool on = !DspMessagesShown();
  DspMessagesShow(on);
  MnuMarker(CmdMessages, on ? 1 : 0);
  // Back in the list: it is drawn again where it stood.
  ++appState.listDrawnTop;
  DspRedrawFrame();
}

void CmdMessageTimeAction() {
  bool on = !DspMessagesAbsolute();
  DspMessagesSetAbsolute(on);
  MnuMarker(CmdMessageTime, on ? 1 : 0);
}

void CmdMessageOpenAction() {
  if (DspMessagesShown()) DspMessagesOpen();
}

// The query of the last search accepted, for next and previous.
struct LastSearch {
  bool any = false;
  AnaQuery query;
};
LastSearch gSearch;

void RunSearch(bool forward, bool again) {
  AnaSync();
  AnaHit hit = AnaSearch(gSearch.query, DspSearchFrom(forward, again), forward);
  if (!hit.found) {
    DspShowNotice("kein Treffer");
    return;
  }
  // Following would move the view away from the hit at the next event.
  if (appState.followMode == 1) {
    appState.followMode = 0;
    MnuMarker(CmdFollow, 0);
  }
  DspShowHit(hit);
  DspShowNotice(hit.wrapped ? (forward ? "vom Anfang" : "vom Ende") : nullptr);
}

void CmdSearchAction() {
  AnaQuery q;
  if (!DlgSearch(&q)) return;
  gSearch.any = true;
  gSearch.query = q;
  RunSearch(true, false);
}

void CmdSearchAgain(bool forward) {
  if (!gSearch.any) {
    CmdSearchAction();
    return;
  }
  RunSearch(forward, true);
}

void CmdStatisticsAction() {
  DspStatsOpen();
}

void CmdProtocolAction() {
  if (!DlgProtocol()) return;
  AnaRestart();
  DspMessagesInvalidate();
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
    {CmdInterface, CmdInterfaceAction},
    {CmdTrigger, DlgTrigger},
    {CmdTimeBase, CmdTimeBaseAction},
    {CmdView, CmdViewAction},
    {CmdBufferParams, CmdBufferParamsAction},
    {CmdColours, CmdColoursAction},
    {CmdFollow, CmdFollowAction},
    {CmdLineUp, [] { Scroll(-1); }},
    {CmdLineDown, [] { Scroll(1); }},
    {CmdPageDown, [] { Scroll(22); }},
    {CmdPageUp, [] { Scroll(-22); }},
    {CmdHome, CmdHomeAction},
    {CmdEnd, CmdEndAction},
    {CmdAsciiTable, AccAsciiTable},
    {CmdCalculator, ToolBaseConverter},
    {CmdMessages, CmdMessagesAction},
    {CmdMessageTime, CmdMessageTimeAction},
    {CmdSearch, CmdSearchAction},
    {CmdSearchNext, [] { CmdSearchAgain(true); }},
    {CmdSearchPrev, [] { CmdSearchAgain(false); }},
    {CmdStatistics, CmdStatisticsAction},
    {CmdProtocol, CmdProtocolAction},
    {CmdMessageOpen, CmdMessageOpenAction},
    {CmdNote, AppNoteAction},
    {CmdHelp, CmdHelpAction},
};

// The analysis' clock: when the main loop appended the last event (never before its stamp),
// so that a quiet line ends the last message and times a request out.
struct Quiet {
  bool any = false;
  uint64_t lastAppendNs = 0;
};
Quiet gQuiet;

// The statistics window takes Esc and its own key; any other command closes it first.
bool StatsTakes(const KitEvent& ev) {
  if (!DspStatsShown()) return false;
  if (ev.type == KIT_EVENT_KEY && ev.key == KBD_ESC) {
    DspStatsClose();
    return true;
  }
  if (ev.type != KIT_EVENT_COMMAND) return ev.type == KIT_EVENT_KEY;
  DspStatsClose();
  return ev.command == CmdStatistics;
}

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
  DspStreamRelease();  // a stream that stood at a search hit goes on
  DspFlush();          // a command may draw over the screen, save it under a window, or clear it
  if (cmd == CmdExit) return false;
  DspShowNotice(nullptr);  // a search's word stands until the next command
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
  if (ev.type == KIT_EVENT_KEY && DspStreamHeldAtHit()) {
    DspStreamRelease();  // any key lets the stream go on from a search hit
    DspFlush();
  }
  if (!StatsTakes(ev) && ev.type == KIT_EVENT_COMMAND && !AppDispatch(ev.command)) return false;

  // Under traffic a pass takes a run of events: the look at the keyboard and the terminal
  // costs as much as a few events, and a run of 512 takes a few microseconds where runs go at
  // once (held): a frame's worth at 2 x 115200 Bd, the reference path about 100 us.
  uint8_t data;
  uint16_t flags, timer;
  // Held, an event costs its bookkeeping; the frame hook draws what is still on the screen.
  // Held, the events also go from the ring into the store and the views' books a run at a
  // time, as far as nothing but appending happens (the trigger is off, no overflow rule).
  // Under the statistics window the views hold until it closes, the stream while it stands at
  // a search hit; the message view draws from the analysis, never per event.
  const bool held = DspDeferred() || DspStatsShown() || DspStreamHeldAtHit();
  const bool perEvent = !DspMessagesShown();
  int taken = 0;
  while (taken < kEventsPerPass) {
    int32_t first;
    if (int32_t run = held || !perEvent ? CapTakeRun(kEventsPerPass - taken, &first) : 0; run > 0) {
      busy = true;
      if (perEvent) HoldRun(first, run);
      taken += run;
      continue;
    }
    if (!CapTakeEvent(&data, &flags, &timer)) break;
    busy = true;
    ++taken;
    int32_t index = CapStoreAppend(data, flags, timer);
    if (index >= 0 && perEvent) ShowEvent(index, held);
  }
  // Characters may be waiting for room in the ring (a dialog was open): they may come now.
  if (taken > 0 && HwMachine()) HwMachine()->RoomInRing();
  // The analysis follows the store every pass, so that nothing leaves the store unanalysed;
  // a pass without events tells it how long the line has been quiet.
  AnaSync();
  bool analysed = taken > 0;
  if (taken > 0) {
    gQuiet.any = true;
    gQuiet.lastAppendNs = appClockNs();
  } else if (gQuiet.any) {
    uint64_t now = appClockNs();
    AnaQuiet(now > gQuiet.lastAppendNs ? now - gQuiet.lastAppendNs : 0);
    analysed = true;
  }
  DspMessagesUpdate(analysed);
  DspStatsUpdate(analysed);
  if (appState.listTop != appState.listDrawnTop && appState.followMode == 0 &&
      cfgSettings.viewMode == 1 && perEvent && !DspStatsShown())
    DspListRedraw();
  *idle = !busy;
  return !gQuit;
}

int AppQuietDueMs(int most) {
  if (!gQuiet.any) return most;
  // Whatever a quiet line can still end is due one frame gap, or one answer timeout and a
  // gap, after the last event: wake for the next of those, not later than most.
  AnaConfig c = AnaConfigOf(cfgAnalysis, JnlLineOfSettings());
  uint64_t gapNs = JnlGapNs(c.gap, c.line[0]);
  uint64_t now = appClockNs();
  uint64_t since = now > gQuiet.lastAppendNs ? now - gQuiet.lastAppendNs : 0;
  constexpr uint64_t kSlackNs = 1000000;
  for (uint64_t due : {gapNs + kSlackNs, c.answerTimeoutNs + gapNs + kSlackNs}) {
    if (due <= since) continue;
    uint64_t ms = (due - since + 999999) / 1000000;
    return ms < static_cast<uint64_t>(most) ? static_cast<int>(ms) : most;
  }
  return most;
}

void AppMainLoopReset() {
  gQuiet = Quiet{};
  gSearch = LastSearch{};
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
    bool key = KbdWarten(AppQuietDueMs(1000), machine ? machine->WakeupFd() : -1);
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
