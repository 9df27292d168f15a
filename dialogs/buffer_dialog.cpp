#include "dialogs/buffer_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/store.h"
#include "core/state.h"
#include "dialogs/error_box.h"
#include "platform/kit/win.h"

namespace {

// One number field: at most three characters and the input position 0..3.
struct NumberField {
  char text[4] = {};
  int pos = 0;
  int row = 0;
};

void FieldInit(NumberField* f, int16_t value, int row) {
  // Three characters at most: a hand-edited settings file may hold a longer number.
  char text[8] = {};
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  std::memcpy(f->text, text, 3);
  f->text[3] = '\0';
  f->pos = 0;
  f->row = row;
}

void FieldShow(const NumberField& f) {
  WinText(2, f.row, f.text);
}

// Overwrites from the left; from the fourth digit on the field scrolls and shows the last
// three digits typed.
void FieldDigit(NumberField* f, char digit) {
  if (f->pos == 3) {
    std::memmove(f->text, f->text + 1, 2);
    f->pos = 2;
  }
  f->text[f->pos] = digit;
  FieldShow(*f);
  ++f->pos;
}

// Shows a box for every limit the two values break; true when they fit.
bool ValuesFit(int m, int r) {
  auto above = [](int v) { return static_cast<uint16_t>(v) > CAP_STORE_KB; };
  bool ok = true;
  if (above(m)) {
    DlgErrorBox(ErrMinTooLarge);
    ok = false;
  }
  if (above(r)) {
    DlgErrorBox(ErrRescueTooLarge);
    ok = false;
  }
  if (above(m + r)) {
    DlgErrorBox(ErrOverlap);
    ok = false;
  }
  return ok;
}

void DrawDialog(const NumberField& first, const NumberField& second) {
  WinText(2, 0, "Ab wieviel minimalem Speicher soll");
  WinText(2, 1, "der Puffer ueberschrieben werden ?");
  WinText(7, 2, "KB");
  WinAttribut(2, first.row, 3, 1, ClrInput);
  FieldShow(first);
  WinText(2, 6, "Wieviel des alten Puffers soll gerettet werden ?");
  WinText(7, 7, "KB");
  WinAttribut(2, second.row, 3, 1, ClrInput);
  FieldShow(second);
}

}  // namespace

void DlgBufferParams(int16_t* minFreeKb, int16_t* rescueKb) {
  NumberField fields[2];
  FieldInit(&fields[0], *minFreeKb, 2);
  FieldInit(&fields[1], *rescueKb, 7);
  int current = 0;

  WinHandle w = WinErstellen(13, 4, 54, 15);
  if (!w) return;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " Puffer-Parameter ");
  WinAktivieren(w);
  DrawDialog(fields[0], fields[1]);

  bool accepted = false;
  int m = 0;
  int r = 0;
  for (;;) {
    int key = DlgReadKey();
    if (key == 27 || key < 0) break;  // ESC, or no key source left
    if (key == 13) {
      m = std::atoi(fields[0].text);
      r = std::atoi(fields[1].text);
      if (ValuesFit(m, r)) {
        accepted = true;
        break;
      }
    } else if (key == 9) {
      current ^= 1;
    } else if (key >= '0' && key <= '9') {
      FieldDigit(&fields[current], static_cast<char>(key));
    }
  }
  WinSchliessen(w);
  if (accepted) {
    *minFreeKb = static_cast<int16_t>(m);
    *rescueKb = static_cast<int16_t>(r);
  }
}
