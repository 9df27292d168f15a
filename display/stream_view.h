// Horizontal stream view: received events as a running stream, one labelled line per port
// ("COM 1:" / "COM 2:"), a new line whenever the port changes, wrapped at column 75. It only
// shows events as they arrive and never re-draws from the store.
#pragma once

#include <cstdint>

constexpr int DSP_STREAM_FIRST_COL = 10;
constexpr uint8_t DSP_ATTR_LABEL = 0x12;  // green on blue, for labels and the list header

struct DspStreamPos {
  int16_t col = DSP_STREAM_FIRST_COL;  // column of the next item
  int16_t row = 1;                     // row of the current line
  // False after a frame redraw: the next event starts a labelled line on row 2 even when its
  // port is that of the event before.
  bool lineOpen = false;
};
extern DspStreamPos DspStream;

// Shows stored event n at the write position and advances it.
void DspStreamShow(int32_t n);
// The same with every cell of the item in the attribute mark (a search hit); -1: as shown.
void DspStreamShowMarked(int32_t n, int mark);
// DspStreamShow's bookkeeping without its drawing: the write position moves as if the item
// were drawn, and what it shows is kept for DspStreamFlush, which draws the held items, labels
// and scrolls as far as they are still on the screen. DspStreamDrop forgets them.
void DspStreamHold(int32_t n);
void DspStreamFlush();
void DspStreamDrop();
// Empty data area: the next event starts a new line on row 2.
void DspStreamRestart();

// Marked attribute of a colour (ASCII mode's replacement letters): the colour as background,
// blue as foreground, its bright bit in bit 7.
inline uint8_t DspColourMarked(int colour) {
  return static_cast<uint8_t>((colour & 0x0F) * 16 + 1);
}

// Program-start state (tests).
void DspStreamReset();
