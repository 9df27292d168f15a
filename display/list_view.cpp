#include "display/list_view.h"

#include <algorithm>
#include <cmath>

#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/time_base.h"
#include "platform/kit/vio.h"

uint8_t DspFollowRow = 0;

namespace {

// Columns of a list line.
constexpr int kColNumber = 1;
constexpr int kColAbs = 8;
constexpr int kColRel = 19;
constexpr int kColPort = 28;
constexpr int kColHex = 33;
constexpr int kColChar = 41;
constexpr int kColUnit = 46;

constexpr uint8_t kBlink = 0x80;

const char kSixBlanks[] = "      ";
// The re-draw blanks columns 0..76 of a row before drawing its line.
const char k77Blanks[] =
    "                                                                             ";
static_assert(sizeof k77Blanks == 78);

// Decimal digits of v at out; returns the end (not terminated).
char* PutUnsigned(char* out, uint64_t v) {
  char digits[20];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (k) *out++ = digits[--k];
  return out;
}

}  // namespace

void DspFormatUnsigned(uint32_t value, char out[12]) {
  *PutUnsigned(out, value) = 0;
}

void DspFormatSeconds(double seconds, char out[24]) {
  // A time is ticks / 18.2, which is never within 1/18200 s of a hundredth's midpoint
  // (1000 * ticks is even, 91 * odd is odd), far beyond any rounding error of the double: so
  // rounding seconds * 100 gives the digits "%.2f" would, without printf's cost per line.
  uint64_t centi = static_cast<uint64_t>(std::llround(seconds * 100.0));
  char* p = PutUnsigned(out, centi / 100);
  *p++ = '.';
  *p++ = static_cast<char>('0' + centi / 10 % 10);
  *p++ = static_cast<char>('0' + centi % 10);
  *p = 0;
}

void DspScrollUp(int lines, int topRow) {
  VioScrollUp(lines, topRow, 0, DSP_LIST_LAST_ROW, 79, ClrData);
}

namespace {

// One list line from its event's words and times; writes only the list's columns.
void DrawLine(int row, int32_t n, uint16_t flags, uint8_t data, const DspTimes& t) {
  bool com2 = (flags & CAP_COM2) != 0;
  int colour = com2 ? (t.overflow ? cfgSettings.colourCom2Overflow : cfgSettings.colourCom2)
                    : (t.overflow ? cfgSettings.colourCom1Overflow : cfgSettings.colourCom1);
  uint8_t attr = DspColourOnBlue(colour);

  char text[24];
  DspFormatUnsigned(static_cast<uint32_t>(n), text);
  VioTextAttr(kColNumber, row, text, attr);
  VioTextAttr(kColRel, row, kSixBlanks, DSP_ATTR_BLANK);
  VioTextAttr(kColAbs, row, kSixBlanks, DSP_ATTR_BLANK);
  DspFormatUnsigned(t.rel, text);
  VioTextAttr(kColRel, row, text, attr);
  DspFormatSeconds(t.seconds, text);
  if (t.atLeast) {
    VioZeichen(kColAbs, row, DSP_AT_LEAST_MARK, attr);
    VioTextAttr(kColAbs + 1, row, text, attr);
  } else {
    VioTextAttr(kColAbs, row, text, attr);
  }
  VioZeichen(kColPort, row, com2 ? '2' : '1', attr);
  VioTextAttr(kColUnit, row, DspTimeUnitName(cfgSettings.timeBase), attr);
  if (flags & CAP_BREAK) {
    // The data byte of a break is not shown.
    VioTextAttr(kColHex, row, "BR", attr | kBlink);
    VioZeichen(kColChar, row, 'B', attr | kBlink);
    return;
  }
  if (data < 32) {
    VioTextAttr(kColHex, row, DspCtrlNames[data], attr);
  } else {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char hex[4] = {kHex[data >> 4], kHex[data & 0x0F], ' ', 0};
    VioTextAttr(kColHex, row, hex, attr);
  }
  // The byte itself as one cell: the screen font's glyph, never interpreted.
  VioZeichen(kColChar, row, data, attr);
}

// A follow line booked but not drawn yet, with what it shows taken from the store at booking:
// a later overflow rule may move the events under their indices before the line is drawn.
struct HeldLine {
  int32_t n;
  int32_t sum;       // the running sum at n
  uint32_t scrolls;  // held scrolls up to and including this line's own
  uint16_t flags;
  uint16_t prevTimer;
  uint16_t timer;
  uint8_t data;
  uint8_t row;   // the row the line is drawn on before the later scrolls
  bool atLeast;  // the sum is a lower bound
};

// Only the last 22 booked lines can be on the screen: each later one scrolls or moves down.
// The last lines held, at least a screen's worth; a power of two, so a line's slot is a mask
// away, not a division.
constexpr uint32_t kHeldLines = 32;
static_assert(kHeldLines >= DSP_LIST_LINES && (kHeldLines & (kHeldLines - 1)) == 0);
HeldLine heldLines[kHeldLines];
uint32_t heldCount = 0;    // lines booked since the last flush
uint32_t heldScrolls = 0;  // scrolls of rows 2..23 booked since the last flush

// The follow line's steps before it draws: the running sum's restart and the row, with the
// scroll it needs. True when rows 2..23 scroll up before the line is drawn.
bool NextFollowRow(int32_t n) {
  // Follow lines come in increasing order while the store only grows: an index at or below
  // the held sum means it was emptied or compacted meanwhile (a compaction by one event gives
  // the same index again). A full store is the exception: it hands out its last event again
  // and nothing has moved, so the sum stays and the line costs no pass over the store.
  bool fullAgain = n == DspTickSum.index && capStore.count >= CAP_STORE_MAX;
  if (n > 0 && n <= DspTickSum.index && !fullAgain) DspTickSumReset();
  if (DspFollowRow < DSP_LIST_FIRST_ROW + 1) DspFollowRow = DSP_LIST_FIRST_ROW + 1;
  if (DspFollowRow <= DSP_LIST_LAST_ROW) return false;
  DspFollowRow = DSP_LIST_LAST_ROW;
  return true;
}

}  // namespace

void DspListLine(int row, int32_t n) {
  const CapStore& s = capStore;
  DspTimes t = DspEventTimes(n);
  DrawLine(row, n, s.flags[n], s.data[n], t);
}

void DspFollowLine(int32_t n) {
  if (NextFollowRow(n)) DspScrollUp(1, DSP_LIST_FIRST_ROW);
  DspListLine(DspFollowRow, n);
  ++DspFollowRow;
}

void DspFollowHold(int32_t n) {
  const CapStore& s = capStore;
  if (NextFollowRow(n)) ++heldScrolls;
  HeldLine& h = heldLines[heldCount & (kHeldLines - 1)];
  h.n = n;
  h.sum = DspTickSumTo(n);
  h.atLeast = DspTickSum.saturated > 0;
  h.scrolls = heldScrolls;
  h.flags = s.flags[n];
  h.prevTimer = n > 0 ? s.timer[n - 1] : 0;
  h.timer = s.timer[n];
  h.data = s.data[n];
  h.row = DspFollowRow;
  ++heldCount;
  ++DspFollowRow;
  VioVormerken();
}

// After the first line (which may restart the sum) every line is the one after the sum's,
// and the row is past the first: a line only moves down or scrolls. The flush draws no more
// than the last DSP_LIST_LINES lines, so only those of a long run are written into the ring.
// The books are kept in locals meanwhile: the lines' bytes would make the compiler fetch
// every global anew.
void DspFollowHoldRun(int32_t first, int32_t n) {
  if (n <= 0) return;
  DspFollowHold(first);
  const uint16_t* flags = capStore.flags;
  const uint16_t* timer = capStore.timer;
  const uint8_t* data = capStore.data;
  DspTickSumState sum = DspTickSum;
  uint32_t row = DspFollowRow, scrolls = heldScrolls, count = heldCount;
  const int32_t kept = n - DSP_LIST_LINES;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t k = first + i;
    uint16_t delta = flags[k] & CAP_DELTA_MASK;
    sum.sum += delta;
    sum.saturated += delta == CAP_DELTA_SATURATED;
    if (row > DSP_LIST_LAST_ROW) {
      row = DSP_LIST_LAST_ROW;
      ++scrolls;
    }
    if (i >= kept) {
      HeldLine& h = heldLines[count & (kHeldLines - 1)];
      h = {k,
           sum.sum,
           scrolls,
           flags[k],
           timer[k - 1],
           timer[k],
           data[k],
           static_cast<uint8_t>(row),
           sum.saturated > 0};
    }
    ++count;
    ++row;
  }
  sum.index = first + n - 1;
  DspTickSum = sum;
  DspFollowRow = static_cast<uint8_t>(row);
  heldScrolls = scrolls;
  heldCount = count;
}

void DspFollowFlush() {
  if (heldCount == 0) return;
  // Scrolling moves whole rows of the area the lines are drawn in, so drawing a line and then
  // scrolling gives what scrolling first and drawing the line where it ends up gives. All the
  // scrolls go first, then the lines that are still on the screen.
  if (heldScrolls > 0)
    DspScrollUp(static_cast<int>(std::min<uint32_t>(heldScrolls, DSP_LIST_LINES)),
                DSP_LIST_FIRST_ROW);
  uint32_t first = heldCount > DSP_LIST_LINES ? heldCount - DSP_LIST_LINES : 0;
  for (uint32_t i = first; i < heldCount; ++i) {
    const HeldLine& h = heldLines[i & (kHeldLines - 1)];
    uint32_t later = heldScrolls - h.scrolls;
    if (later > static_cast<uint32_t>(h.row - DSP_LIST_FIRST_ROW)) continue;  // scrolled away
    int row = h.row - static_cast<int>(later);
    DspTimes t{0.0, 0, 0};
    if (h.n > 0) {
      DspRel rel = DspRelOf(h.prevTimer, h.flags, h.timer);
      t = {static_cast<double>(h.sum) / DSP_TICKS_PER_S, rel.value, rel.overflow, h.atLeast};
    }
    DrawLine(row, h.n, h.flags, h.data, t);
  }
  DspFollowDrop();
}

void DspFollowDrop() {
  heldCount = 0;
  heldScrolls = 0;
}

void DspListRedraw() {
  AppState& a = appState;
  int32_t count = capStore.count;
  if (a.listTop > count - DSP_LIST_LINES) a.listTop = count - DSP_LIST_LINES;
  if (a.listTop < 0) a.listTop = 0;
  // Events may have been compacted or replaced since the last line was drawn, unseen by the
  // list: build the sum afresh (one pass over at most the store) instead of trusting it.
  DspTickSumReset();
  for (int i = 0; i < DSP_LIST_LINES; ++i) {
    int32_t index = a.listTop + i;
    if (index >= count) break;
    VioTextAttr(0, DSP_LIST_FIRST_ROW + i, k77Blanks, DSP_ATTR_BLANK);
    DspListLine(DSP_LIST_FIRST_ROW + i, index);
  }
  a.listDrawnTop = a.listTop;
}

void DspListReset() {
  DspFollowRow = 0;
  DspFollowDrop();
}
