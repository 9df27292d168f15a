#include "display/stream_view.h"

#include <algorithm>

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

// Writes the item of one event at (col, row), ItemWidth cells wide; a mark attribute (a search
// hit) stands for every attribute of the item.
void ShowItem(int col, int row, uint16_t flags, uint8_t data, int colour, int mark = -1) {
  uint8_t normal = mark >= 0 ? static_cast<uint8_t>(mark) : DspColourOnBlue(colour);
  bool brk = (flags & CAP_BREAK) != 0;
  if (appState.asciiMode == 0) {
    if (brk) {
      VioTextAttr(col, row, "BR ", normal | kBlink);
      return;
    }
    if (data < 32) {
      VioTextAttr(col, row, DspCtrlNames[data], normal);
      return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char text[4] = {kHex[data >> 4], kHex[data & 0x0F], ' ', 0};
    VioTextAttr(col, row, text, normal);
    return;
  }
  if (brk) {
    VioZeichen(col, row, 'B', normal | kBlink);
  } else if (data == 0 || data == ' ' || data == 0xFF) {
    // Bytes that would look like nothing (or like a blank) get a letter in the marked colours.
    VioZeichen(col, row,
               data == 0     ? '0'
               : data == ' ' ? 'S'
                             : 'F',
               mark >= 0 ? normal : DspColourMarked(colour));
  } else {
    VioZeichen(col, row, data, normal);
  }
}

// Width of an event's item, as ShowItem draws it.
int ItemWidth(uint16_t flags, uint8_t data) {
  if (appState.asciiMode != 0) return 1;
  return (flags & CAP_BREAK) == 0 && data < 32 ? 5 : 3;
}

const char* Label(uint16_t flags) {
  return (flags & CAP_COM2) ? "COM 2:" : "COM 1:";
}

int Colour(uint16_t flags) {
  return (flags & CAP_COM2) ? cfgSettings.colourCom2 : cfgSettings.colourCom1;
}

// The steps of one event at the write position, shared by the drawing and the holding path.
struct Step {
  bool newLine;       // a labelled line starts on row (after scrolling first if scrollFirst)
  bool scrollFirst;   // rows 1..23 scroll before the new line
  int16_t col, row;   // the item
  bool wrap;          // the line wraps after the item
  bool scrollAtWrap;  // ... and rows 1..23 scroll there, the row stays
};

Step NextStep(int32_t n) {
  const CapStore& s = capStore;
  DspStreamPos& p = DspStream;
  uint16_t flags = s.flags[n];
  Step st{};
  st.newLine = n == 0 || !p.lineOpen || ((s.flags[n - 1] ^ flags) & CAP_COM2) != 0;
  if (st.newLine) {
    if (p.row > kLastWrapRow) {
      st.scrollFirst = true;
      --p.row;
    }
    p.col = DSP_STREAM_FIRST_COL;
    ++p.row;
    p.lineOpen = true;
  }
  st.col = p.col;
  st.row = p.row;
  p.col = static_cast<int16_t>(p.col + ItemWidth(flags, s.data[n]));
  if (p.col > kLastItemCol) {
    st.wrap = true;
    p.col = DSP_STREAM_FIRST_COL;
    if (p.row < kLastWrapRow)
      ++p.row;
    else
      st.scrollAtWrap = true;
  }
  return st;
}

// Drawn later, with the event's words taken at holding (the overflow rule may move events).
struct HeldItem {
  uint32_t scrolls;  // held scrolls before the item
  int16_t col;
  uint8_t row;
  uint8_t data;
  uint16_t flags;
  bool newLine;
  bool wrap;
};

// No more than 23 rows of 66 one-column items can be on the screen at a flush, so an item
// held longer ago than that has scrolled away.
constexpr uint32_t kHeldItems = 2048;
static_assert(kHeldItems >= 23 * (kLastItemCol - DSP_STREAM_FIRST_COL + 1));
HeldItem heldItems[kHeldItems];
uint32_t heldCount = 0;
uint32_t heldScrolls = 0;

}  // namespace

void DspStreamShow(int32_t n) {
  DspStreamShowMarked(n, -1);
}

void DspStreamShowMarked(int32_t n, int mark) {
  const CapStore& s = capStore;
  uint16_t flags = s.flags[n];
  Step st = NextStep(n);
  if (st.newLine) {
    if (st.scrollFirst) DspScrollUp(1, kTopRow);
    VioTextAttr(0, st.row, Label(flags), DSP_ATTR_LABEL);
  }
  ShowItem(st.col, st.row, flags, s.data[n], Colour(flags), mark);
  if (st.wrap) {
    if (st.scrollAtWrap) DspScrollUp(1, kTopRow);
    VioTextAttr(0, DspStream.row, Label(flags), DSP_ATTR_LABEL);
  }
}

void DspStreamHold(int32_t n) {
  const CapStore& s = capStore;
  Step st = NextStep(n);
  heldScrolls += st.scrollFirst ? 1 : 0;
  HeldItem& h = heldItems[heldCount % kHeldItems];
  h = {heldScrolls, st.col, static_cast<uint8_t>(st.row), s.data[n], s.flags[n],
       st.newLine,  st.wrap};
  heldScrolls += st.scrollAtWrap ? 1 : 0;
  ++heldCount;
  VioVormerken();
}

void DspStreamFlush() {
  if (heldCount == 0) return;
  // As with the follow lines: every write lies in rows 1..23, which the scrolls move whole,
  // so all the scrolls go first and each write lands where the later scrolls take it.
  if (heldScrolls > 0)
    DspScrollUp(static_cast<int>(std::min<uint32_t>(heldScrolls, DSP_LIST_LAST_ROW)), kTopRow);
  // Row where a write made at row, after `scrolls` of the held scrolls, ends up; 0 (above the
  // data area) once it has scrolled away.
  auto landed = [](int row, uint32_t scrolls) {
    uint32_t later = heldScrolls - scrolls;
    return later < static_cast<uint32_t>(row) ? row - static_cast<int>(later) : 0;
  };
  uint32_t first = heldCount > kHeldItems ? heldCount - kHeldItems : 0;
  for (uint32_t i = first; i < heldCount; ++i) {
    const HeldItem& h = heldItems[i % kHeldItems];
    int row = landed(h.row, h.scrolls);
    if (row >= kTopRow) {
      if (h.newLine) VioTextAttr(0, row, Label(h.flags), DSP_ATTR_LABEL);
      ShowItem(h.col, row, h.flags, h.data, Colour(h.flags));
    }
    if (h.wrap) {
      // The next row, or the same one after a scroll.
      bool scrolled = h.row >= kLastWrapRow;
      int next = landed(scrolled ? h.row : h.row + 1, h.scrolls + (scrolled ? 1 : 0));
      if (next >= kTopRow) VioTextAttr(0, next, Label(h.flags), DSP_ATTR_LABEL);
    }
  }
  DspStreamDrop();
}

void DspStreamDrop() {
  heldCount = 0;
  heldScrolls = 0;
}

void DspStreamRestart() {
  DspStream.col = DSP_STREAM_FIRST_COL;
  DspStream.row = kTopRow;
  DspStream.lineOpen = false;
}

void DspStreamReset() {
  DspStreamRestart();
  DspStreamDrop();
}
