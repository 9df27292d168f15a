// The ASCII table. Keys are taken byte by byte: the scan codes of the cursor and page keys
// scroll, so the plain letters H, I, P and Q with the same byte values scroll too, and the
// 0 byte before an extended key only redraws the page.
#include "tools/ascii_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/state.h"
#include "display/list_view.h"
#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

namespace {

constexpr int kWinCol = 65;
constexpr int kWinRow = 1;
constexpr int kWinWidth = 15;
constexpr int kWinHeight = 23;
constexpr int kPageRows = 21;
constexpr int kPageStep = 20;
constexpr int kLastTop = 255 - (kPageRows - 1);  // 235: the last page ends at code 255

constexpr int kScanUp = 0x48;
constexpr int kScanDown = 0x50;
constexpr int kScanPageUp = 0x49;
constexpr int kScanPageDown = 0x51;
constexpr int kEsc = 27;

void DrawRow(int row, int code) {
  WinText(0, row, "           ");
  if (code < 32)
    WinText(0, row, DspCtrlNames[code]);
  else
    WinZeichen(0, row, static_cast<uint8_t>(code));
  WinText(6, row, "=");
  char number[8];
  std::snprintf(number, sizeof number, "%d", code);
  WinText(8, row, number);
}

void DrawPage(int top) {
  for (int r = 0; r < kPageRows; ++r) DrawRow(r, top + r);
}

// How far a key byte moves the first code shown.
int Step(int key) {
  switch (key) {
    case kScanUp:
      return -1;
    case kScanDown:
      return 1;
    case kScanPageUp:
      return -kPageStep;
    case kScanPageDown:
      return kPageStep;
    default:
      return 0;
  }
}

}  // namespace

void AccAsciiTable() {
  WinHandle w = WinErstellen(kWinCol, kWinRow, kWinWidth, kWinHeight);
  if (w == nullptr) return;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " ASCII Tabelle ");
  WinAktivieren(w);

  int16_t top = 0;
  DrawPage(top);
  for (;;) {
    int key = KbdLesen();
    if (key < 0 || key == kEsc) break;  // a console that is gone closes as ESC does
    top = static_cast<int16_t>(std::clamp(top + Step(key), 0, kLastTop));
    DrawPage(top);
  }
  WinSchliessen(w);
}
