#include "dialogs/error_box.h"

#include "core/state.h"
#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

namespace {

// Each text fits the box's interior behind its two-column indent (66 characters).
const char* const kMessages[ERR_CODE_COUNT] = {
    "minimaler Speicher ist zu gross",
    "Restbuffer ist zu gross",
    "Restbuffer und minimaler Speicher ueberschneiden sich",
    "Die Aufzeichnung wird Unterbrochen",
    "Fehler beim Datei öffnen"_cp,
    "Fehler beim Umrechnen",
    "Fehler beim Datei schreiben",
    "Datei ist unvollständig, nur die ganzen Daten wurden geladen"_cp,
    "Datei ist zu gross, nur die ersten 131070 Daten wurden geladen",
    "Datei enthält keine Daten, der Puffer bleibt unverändert"_cp,
    "Fehler beim Drucken",
    "Fenster kann nicht geöffnet werden"_cp,
};

}  // namespace

int DlgReadKey() {
  int c = KbdLesen();
  if (c < 0) return -1;
  if (c != 0) return c & 0xFF;
  int scan = KbdLesen();
  if (scan < 0) return -1;
  return 0x100 | (scan & 0xFF);
}

const char* DlgErrorText(int code) {
  if (code < 0 || code >= ERR_CODE_COUNT) return nullptr;
  return kMessages[code];
}

void DlgErrorBox(int code) {
  const char* text = DlgErrorText(code);
  if (text) DlgMessageBox(text);
}

WinHandle DlgOpenErrorWindow(const char* text) {
  WinHandle w = WinErstellen(5, 18, 70, 5);
  if (!w) return nullptr;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " Fehler aufgetreten ");
  WinAktivieren(w);
  WinText(2, 1, text);
  return w;
}

void DlgMessageBox(const char* text) {
  WinHandle w = DlgOpenErrorWindow(text);
  if (!w) return;
  DlgReadKey();
  WinSchliessen(w);
}
