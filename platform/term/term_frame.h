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
// The time frames are paced by: systemNs, which the caller read from NowNs (or CoarseNs:
// coarse), unless a test has set a clock of its own.
uint64_t FrameTime(uint64_t systemNs, bool coarse);

// Reads the terminal's size, tells the kit and has the next frame draw everything.
void QueryTerminalSize(Term& t);
// A frame if one is due at `now` (frame time) or forced.
void Frame(Term& t, bool force, uint64_t now);
void Frame(Term& t, bool force);
// Whether the next frame has anything to send.
bool Dirty(const Term& t);

}  // namespace term_detail

// The clock frame pacing reads instead of the system's (nullptr: the system's again), so a
// test decides how much time passes between frames. Nothing else in the terminal uses it.
using TermFrameClock = uint64_t (*)(bool coarse);
void TermSetFrameClock(TermFrameClock clock);
