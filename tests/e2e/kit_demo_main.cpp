// A small program on the kit for the end-to-end tests: a menu bar, a window with German text,
// and a status row that shows the code of the last key and the last command. It ends with
// the menu item "Ende", with 'q', or on SIGINT/SIGTERM/SIGHUP (read from a signalfd, as the
// monitor does). --crash: the key 'c' aborts, and a crash handler restores the terminal.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/mnu.h"
#include "platform/kit/std.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "platform/term/term.h"

namespace {

const MnuEntry kFile[] = {
    {100, "#Datei", " Funktionen zum Bearbeiten von Dateien."},
    {101, "#Speichern      F2", " Speichert unter einem Namen."},
    {0, "TRENNER", nullptr},
    {103, "#Ende       ALT-F4", " Beendet das Programm."},
    {0, nullptr, nullptr},
};
const MnuEntry kTools[] = {
    {500, "#Zubehör"_cp, " Nützliches Zubehör"_cp},
    {501, "#Größe prüfen"_cp, " Prüft die Größe."_cp},
    {0, nullptr, nullptr},
};
const MnuEntry kHelp[] = {
    {31000, "F1=#Hilfe", " Zeigt einen Hilfetext an."},
    {31001, "#Hilfe ", " Zeigt einen Hilfetext an."},
    {0, nullptr, nullptr},
};
const MnuHotkey kHotkeys[] = {{0x13C, 101}, {0x93E, 103}, {0, 0}};
const char* const kHelpLines[] = {"Erste Zeile der Hilfe", "Zweite Zeile", nullptr};

bool crashMode = false;

void OnCrash(int sig) {
  TermEmergencyRestore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Status(const char* text) {
  VioFuellen(0, 24, 80, 1, ' ', 0x70);
  VioTextAttr(1, 24, text, 0x70);
}

void ShowKey(uint16_t key) {
  char text[64];
  std::snprintf(text, sizeof text, "Taste: 0x%04X", key);
  Status(text);
}

void ShowCommand(int id) {
  char text[64];
  std::snprintf(text, sizeof text, "Befehl: %d", id);
  Status(text);
}

void Draw() {
  VioFuellen(0, 1, 80, 23, 0xB0, 0x17);
  WinHandle w = WinErstellen(10, 4, 50, 9);
  WinSchatten(w);
  WinTitel(w, 1, " Grüße "_cp);
  WinAktivieren(w);
  WinText(2, 1, "Prüfung der Umlaute: äöü ÄÖÜ ß"_cp);
  WinText(2, 3, "Steuerzeichen: \x01\x02\x03 \x7f"_cp);
  WinText(2, 5, "Menü mit F10 oder Alt+Buchstabe"_cp);
  Status("Bereit");
}

// Returns true when the program should end.
bool Dispatch(const KitEvent& e, char* name) {
  if (e.type == KIT_EVENT_KEY) {
    if (e.key == 'q') return true;
    if (e.key == 'c' && crashMode) std::abort();
    if (e.key == KBD_F1) {
      StdHilfe("Hilfe", kHelpLines);
      return false;
    }
    ShowKey(e.key);
  } else if (e.type == KIT_EVENT_COMMAND) {
    if (e.command == 103) return true;
    if (e.command == 101) {
      int ok = StdSpeichernUnter(260, name);
      char text[120];
      std::snprintf(text, sizeof text, "Gespeichert: %s", ok ? name : "-");
      Status(text);
      return false;
    }
    if (e.command == 31001) StdHilfe("Hilfe", kHelpLines);
    ShowCommand(e.command);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--crash") == 0) crashMode = true;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int sigFd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  if (crashMode) signal(SIGABRT, OnCrash);

  if (TermOpen() != 0) {
    std::fprintf(stderr, "kit_demo: %s\n", TermError());
    return 1;
  }
  TermSetInterruptFds(&sigFd, 1);
  KbdErweitert();
  MnuRahmen(0, 15);
  MnuSchatten(0, 1);
  MnuEinrichten(0, kFile);
  MnuEinrichten(0, kHelp);
  MnuEinrichten(0, kTools);
  MnuAktivieren(0);
  MnuHotkeys(0, kHotkeys);
  MnuMarker(501, 1);
  Draw();

  char name[260] = "messung.kmr";
  int code = 0;
  for (;;) {
    KitEvent e;
    MnuEingabe(&e);
    if (Dispatch(e, name)) break;
    if (e.type != KIT_EVENT_NONE) continue;
    KbdWarten(1000, -1);
    signalfd_siginfo info;
    if (read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      code = 128 + static_cast<int>(info.ssi_signo);
      TermClose(info.ssi_signo == SIGHUP);
      std::printf("kit_demo: Signal %u\n", info.ssi_signo);
      return code;
    }
    if (TermLost()) break;
  }
  TermClose(TermLost());
  std::printf("kit_demo: Ende\n");
  return code;
}
