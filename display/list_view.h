// Vertical list view: one stored event per screen line (number, absolute and relative time,
// port, hex value or control name, the character itself, the unit), either following the
// recording at the bottom of rows 2..23 or as a window of 22 events at appState.listTop.
#pragma once

#include <cstdint>

#include "core/ctrl_names.h"  // DspCtrlNames, which the list shows

constexpr int DSP_LIST_FIRST_ROW = 2;
constexpr int DSP_LIST_LAST_ROW = 23;
constexpr int DSP_LIST_LINES = 22;
constexpr uint8_t DSP_ATTR_BLANK = 0x11;  // blue on blue: blanks a field

// Row of the next follow line; 0 at start, changed only by DspFollowLine.
extern uint8_t DspFollowRow;

// Line attribute of a colour setting: the colour on blue. Only the low nibble of the setting
// counts, so a hand-edited value never reaches the background or blink bits.
inline uint8_t DspColourOnBlue(int colour) {
  return static_cast<uint8_t>((colour & 0x0F) | 0x10);
}

// The list's number forms: "%u" of a value, and "%.2f" of an absolute time (ticks / 18.2,
// the only values the list formats).
// An absolute time that is only a lower bound (a silence of 15 minutes or more lies before
// it, DspTimes::atLeast) is shown with this mark before it: CP437 "≥".
constexpr uint8_t DSP_AT_LEAST_MARK = 0xF2;
void DspFormatUnsigned(uint32_t value, char out[12]);
void DspFormatSeconds(double seconds, char out[24]);

// Draws stored event n on screen row row; writes only the list's columns.
void DspListLine(int row, int32_t n);
// Appends stored event n as the next follow line, scrolling rows 2..23 once the bottom is full.
void DspFollowLine(int32_t n);
// DspFollowLine's bookkeeping without its drawing: the row, the scroll and the running sum
// move as if the line were drawn, and what it shows is kept for DspFollowFlush, which draws the
// held lines that are still on the screen. DspFollowDrop forgets them (the area is cleared).
void DspFollowHold(int32_t n);
// The batch path beside DspFollowHold: the stored events first .. first + n - 1, just
// appended, held as n DspFollowHold calls would hold them.
void DspFollowHoldRun(int32_t first, int32_t n);
void DspFollowFlush();
void DspFollowDrop();
// Scrolls rows topRow..23, columns 0..79 up by lines; blank rows come in with ClrData.
void DspScrollUp(int lines, int topRow);
// Re-draws the list at appState.listTop, clamped to the store, and records it in
// appState.listDrawnTop. The caller decides when (listTop moved, list view, not following).
void DspListRedraw();

// Program-start state of the list view (tests).
void DspListReset();
