// Program entry on Linux: the command line, the terminal, the two ports (or the demo lines),
// signals, the journal when recording, then the application body and the exit handler on
// every path; or, with --no-screen, the run without a terminal (app/headless.h).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cmdline.h"
#include "app/config.h"
#include "app/headless.h"
#include "app/machine_start.h"
#include "app/main_loop.h"
#include "app/recording.h"
#include "capture/ring.h"
#include "core/state.h"
#include "dialogs/error_box.h"
#include "display/deferred.h"
#include "display/frame.h"
#include "platform/cp437.h"
#include "platform/hw.h"
#include "platform/kit/kbd.h"
#include "platform/kit/prf.h"
#include "platform/kit/utl.h"
#include "platform/kit/win.h"
#include "platform/linux/journal/journal_recorder.h"
#include "platform/linux/linux_machine.h"
#include "platform/linux/system/printer_pipe.h"
#include "platform/linux/system/signals.h"
#include "platform/term/term.h"

namespace {

LinuxMachine* gMachine = nullptr;
JnlRecorder* gRecorder = nullptr;  // when recording
int gQuitFd = -1;
int gQuitSignal = 0;
LinuxPortState gShownState[2] = {LinuxPortState::Open, LinuxPortState::Open};
bool gTapNoticePending = false;

void ProgramPaths(const char* argv0) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  UtlProgrammpfad(path.c_str());
  std::string dir =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  PrfProgrammVerzeichnis(dir.empty() ? "." : dir.c_str());
  UtlAnwendung("KE-MIR");
  PrfDatei(CFG_FILE);
  UtlTabellendatei("KE-MIR.TBT");
}

void Keyboard(const CfgStartup& st) {
  if (st.useXkbd == 1) KbdErweitert();
  switch (st.kbd) {
    case 49:
      KbdLand("GR_SCAN", "GR_ASCII");
      break;
    case 1:
      KbdLand("US_SCAN", "US_ASCII");
      break;
    case 33:
      KbdLand("FR_SCAN", "FR_ASCII");
      break;
    default:
      break;
  }
}

// Events lost anywhere on the way: the receive ring full, the delivery queue full, or
// characters the device itself overran.
uint32_t LostEvents(const LinuxPortStatus st[2]) {
  uint64_t lost = capRing.dropped[0].load() + capRing.dropped[1].load();
  for (int i = 0; i < 2; ++i) lost += st[i].queueDropped + st[i].overruns;
  return lost > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lost);
}

// A box that waits for its key while the capture goes on: nobody may be at the keyboard, and
// no port may lose anything. The events wait meanwhile, as under a menu or a dialog: in the
// ring, and beyond it stamped in the machine's queues; the main loop takes and draws them
// once the box is gone. So only the key ends the wait, or a termination signal (the quit fd
// is one of the terminal's interrupt fds) or a lost terminal, which the timeout looks at.
void Notice(WinHandle w) {
  if (!w) return;
  while (!SigQuitPending(gQuitFd) && !TermLost() && !KbdWarten(500, -1)) {
  }
  DlgReadKey();  // the key; Esc when a signal or the lost terminal ends the wait
  WinSchliessen(w);
}

// The box of a failed device, as the error box looks.
void DeviceNotice(const char* text) {
  DspFlush();  // the box saves what is under it
  Notice(DlgOpenErrorWindow(text));
}

// A box of rows (UTF-8) under a title, waiting for its key as Notice does. Rows longer than
// the box go on in the next row, after as many blanks as the label before them (labels are
// counted in characters, not bytes: "ä" takes two), six rows at most.
constexpr int kNoticeWidth = 70, kNoticeText = 66;
void NoticeBox(const char* title, const std::vector<std::string>& rows) {
  int height = static_cast<int>(rows.size()) + 4;
  DspFlush();  // the box saves what is under it
  WinHandle w = WinErstellen(5, 23 - height, kNoticeWidth, height);
  if (!w) return;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, title);
  WinAktivieren(w);
  for (size_t i = 0; i < rows.size(); ++i) {
    char cp[128];
    Cp437FromUtf8(rows[i].c_str(), cp, sizeof cp);
    WinText(2, static_cast<int>(i) + 1, cp);
  }
  Notice(w);
}
void AddRows(std::vector<std::string>* rows, const std::string& label, size_t labelChars,
             const std::string& text) {
  size_t room = kNoticeText - labelChars;
  for (size_t at = 0; (at == 0 || at < text.size()) && rows->size() < 6; at += room)
    rows->push_back((at == 0 ? label : std::string(labelChars, ' ')) + text.substr(at, room));
}

// Tap mode's box at the start: where the application finds its port, and the device it
// stands for.
void TapNotice() {
  std::vector<std::string> rows;
  AddRows(&rows, "Anwendung: ", 11, gMachine->Device(1));
  AddRows(&rows, "Gerät:     ", 11, gMachine->Device(2));
  NoticeBox(" Tap-Modus ", rows);
}

// A port whose time stamps stay coarser than about 1 ms is told once, with the reason its
// driver gives (English, as the system's error texts are).
std::string gTimingShown[2];
void ShowTimingNotes(const LinuxPortStatus st[2]) {
  for (int com = 1; com <= 2; ++com) {
    const LinuxPortStatus& s = st[com - 1];
    if (s.state != LinuxPortState::Open || s.timingNote.empty() ||
        s.timingNote == gTimingShown[com - 1])
      continue;
    gTimingShown[com - 1] = s.timingNote;
    char ms[16];
    std::snprintf(ms, sizeof ms, "%.0f", static_cast<double>(s.accuracyNs) / 1e6);
    std::vector<std::string> rows;
    AddRows(&rows, "COM" + std::to_string(com) + ": ", 6, s.device);
    AddRows(&rows, "      ", 6, std::string("Zeiten nur auf ") + ms + " ms genau:");
    AddRows(&rows, "      ", 6, s.timingNote);
    NoticeBox(" Zeitgenauigkeit ", rows);
  }
}

// A device that failed is told once per failure, in the error box's style, with the
// system's reason; the status line keeps showing the failed port until it is back, and the
// number of lost events.
void ShowPortProblems() {
  LinuxPortStatus st[2] = {gMachine->PortStatus(1), gMachine->PortStatus(2)};
  int failed = 0;
  for (int com = 1; com <= 2; ++com) {
    const LinuxPortStatus& s = st[com - 1];
    bool bad = s.state != LinuxPortState::Open;
    if (bad) failed |= com;
    if (bad && gShownState[com - 1] == LinuxPortState::Open && !s.message.empty()) {
      std::string text = "COM" + std::to_string(com) + ": " + s.message;
      char cp[128];
      Cp437FromUtf8(text.c_str(), cp, sizeof cp);
      DspShowAlarm(LostEvents(st), failed);
      DeviceNotice(cp);
    }
    gShownState[com - 1] = s.state;
  }
  DspShowAlarm(LostEvents(st), failed);
  if (gMachine->TapMode()) DspShowLinkDrops(st[1].linkDropped);
  ShowTimingNotes(st);
}

// The journal's threads start once the program has given the UARTs their line (the first
// look of the main loop), so that its first file names the line in force; what was delivered
// before waits in its queue. Its cell in the status line says whether it writes.
void JournalPoll() {
  if (!gRecorder) return;
  if (!gRecorder->Running()) {
    std::string error;
    if (!gRecorder->Start(&error)) {
      char cp[128];
      Cp437FromUtf8(error.c_str(), cp, sizeof cp);
      DeviceNotice(cp);
      gRecorder = nullptr;
      return;
    }
  }
  DspShowJournal(gRecorder->Failing(gMachine->ClockNs()) ? DSP_JOURNAL_FAILING
                                                         : DSP_JOURNAL_RUNNING);
}

void StatusPoll() {
  if (SigQuitPending(gQuitFd) || TermLost()) {
    gQuitSignal = SigTakeQuit(gQuitFd);
    if (!gQuitSignal && TermLost()) gQuitSignal = SIGHUP;
    AppRequestQuit();
    return;
  }
  if (gTapNoticePending) {
    gTapNoticePending = false;
    TapNotice();
  }
  ShowPortProblems();
  JournalPoll();
}

bool HaveTerminal() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return true;
  std::fprintf(stderr,
               "ke-mir: needs a terminal (--no-screen records without one; see --help for it "
               "and for --dump, --listing and --export)\n");
  return false;
}

// The screen; a pending termination signal ends its waits.
bool OpenTerminal(LinuxMachine& machine) {
  if (TermOpen() != 0) {
    std::fprintf(stderr, "ke-mir: terminal: %s\n", TermError());
    HwInstall(nullptr);
    machine.Shutdown();
    return false;
  }
  int fds[1] = {gQuitFd};
  TermSetInterruptFds(fds, gQuitFd >= 0 ? 1 : 0);
  return true;
}

// The kit's keyboard and screen from the settings, the rest of the settings, the printer,
// then the application body.
int Run(const CfgStartup& startup) {
  Keyboard(startup);
  AppDetectDisplay();
  AppSelectMode(startup.vioCols, startup.vioRows);
  WinInit();
  CfgLoad();
  static PrinterPipe printer;  // the listing's "PRN": a command, no shell
  PrnInstall(&printer);
  appStatusPoll = StatusPoll;
  return AppRun();
}

// The exit handler (settings, ports), the machine, the terminal (left alone when it hung
// up), the journal's last file, and the exit code: 128 + the signal that ended the run.
int Finish(LinuxMachine& machine, JnlRecorder& recorder, int rc) {
  bool hungUp = gQuitSignal == SIGHUP || TermLost();
  AppExitHandler();
  HwInstall(nullptr);
  machine.Shutdown();
  TermClose(hungUp);
  recorder.Stop();  // after the machine: every delivered event is in
  if (rc != 0) std::fputs(AppConsoleLog(), stderr);
  if (gQuitSignal) return 128 + gQuitSignal;
  return rc;
}

}  // namespace

int AppMain(int argc, char** argv) {
  AppOptions opt;
  int rc = AppParseCommandLine(argc, argv, &opt, stdout, stderr);
  if (rc >= 0) return rc;
  ProgramPaths(argv[0]);
  // The file commands need no terminal and no ports.
  if (int done = AppRunFileCommand(opt); done >= 0) return done;
  // Options that do not go together are a usage error (2) whatever the terminal.
  CfgStartup startup = CfgLoadStartup();
  JnlConfig journal;
  if (int bad = AppRecordingConfig(opt, startup, &journal, stderr); bad >= 0) return bad;
  if (!opt.noScreen && !HaveTerminal()) return 1;
  if (opt.noScreen) return AppRunHeadless(opt, startup, journal);
  gQuitFd = AppInstallSignals();
  if (gQuitFd < 0) return 1;
  JnlRecorder recorder;  // outlives the machine, whose delivery feeds it
  LinuxMachine machine;
  gMachine = &machine;
  if (!AppOpenPorts(machine, opt, startup, &gTapNoticePending)) return 1;
  if (!journal.dir.empty()) {
    if (!AppPrepareRecording(recorder, machine, journal)) return 1;
    gRecorder = &recorder;
  }
  if (!AppStartMachine(machine) || !OpenTerminal(machine)) return 1;
  return Finish(machine, recorder, Run(startup));
}
