#include "display/stream_view.h"

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/list_view.h"
#include "platform/kit/vio.h"

DspStreamPos DspStream;

namespace {

constexpr int kLastItemCol = 75;  // an item that starts beyond this wraps the line
constexpr int kLastWrapRow = 22;  // a wrapped line goes no lower; from here it scrolls
constexpr int kTopRow = 1;
constexpr uint8_t kBlink = 0x80;

// Writes the item of one event at (col, row); returns its width.
int ShowItem(int col, int row, uint16_t flags, uint8_t data, int colour) {
  uint8_t normal = DspColourOnBlue(colour);
  bool brk = (flags & CAP_BREAK) != 0;
  if (appState.asciiMode == 0) {
    if (brk) {
      VioTextAttr(col, row, "BR ", normal | kBlink);
      return 3;
    }
    if (data < 32) {
      VioTextAttr(col, row, DspCtrlNames[data], normal);
      return 5;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char text[4] = {kHex[data >> 4], kHex[data & 0x0F], ' ', 0};
    VioTextAttr(col, row, text, normal);
    return 3;
  }
  if (brk) {
    VioZeichen(col, row, 'B', normal | kBlink);
  } else if (data == 0 || data == ' ' || data == 0xFF) {
    // Bytes that would look like nothing (or like a blank) get a letter in the marked colours.
    VioZeichen(col, row, data == 0 ? '0' : data == ' ' ? 'S' : 'F', DspColourMarked(colour));
  } else {
    VioZeichen(col, row, data, normal);
  }
  return 1;
}

}  // namespace

void DspStreamShow(int32_t n) {
  const CapStore& s = capStore;
  DspStreamPos& p = DspStream;
  uint16_t flags = s.flags[n];
  bool com2 = (flags & CAP_COM2) != 0;
  const char* label = com2 ? "COM 2:" : "COM 1:";
  int colour = com2 ? cfgSettings.colourCom2 : cfgSettings.colourCom1;

  bool newLine = n == 0 || !p.lineOpen || ((s.flags[n - 1] ^ flags) & CAP_COM2) != 0;
  if (newLine) {
    if (p.row > kLastWrapRow) {
      DspScrollUp(1, kTopRow);
      --p.row;
    }
    p.col = DSP_STREAM_FIRST_COL;
    ++p.row;
    VioTextAttr(0, p.row, label, DSP_ATTR_LABEL);
    p.lineOpen = true;
  }
  p.col = static_cast<int16_t>(p.col + ShowItem(p.col, p.row, flags, s.data[n], colour));
  if (p.col > kLastItemCol) {
    p.col = DSP_STREAM_FIRST_COL;
    if (p.row < kLastWrapRow)
      ++p.row;
    else
      DspScrollUp(1, kTopRow);
    VioTextAttr(0, p.row, label, DSP_ATTR_LABEL);
  }
}

void DspStreamRestart() {
  DspStream.col = DSP_STREAM_FIRST_COL;
  DspStream.row = kTopRow;
  DspStream.lineOpen = false;
}

void DspStreamReset() {
  DspStreamRestart();
}
