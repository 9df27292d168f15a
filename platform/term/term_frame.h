// Frames: the cells of the virtual screen that changed since the last frame go out, at most
// every 1/60 s unless forced; a terminal smaller than the screen mode shows a message
// instead. Owns the clocks the renderer reads and the terminal's size.
#pragma once

#include <time.h>

#include <cstdint>

namespace term_detail {

struct Term;

constexpr uint64_t kFrameNs = 1000000000ull / 60;

uint64_t ClockNs(clockid_t clock);
uint64_t NowNs();
// Poll runs in every busy pass of the main loop, where the fine clock would cost as much as
// the rest of the pass; the coarse one (steps of a few ms, never ahead of the fine one) is
// enough to tell whether input is worth a look or a frame may be due.
uint64_t CoarseNs();

// Reads the terminal's size, tells the kit and has the next frame draw everything.
void QueryTerminalSize(Term& t);
// A frame if one is due at `now` (frame time) or forced.
void Frame(Term& t, bool force, uint64_t now);
void Frame(Term& t, bool force);
// Whether the next frame has anything to send.
bool Dirty(const Term& t);

}  // namespace term_detail
