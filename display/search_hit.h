// What a search does on the screen: where it starts in the view shown, and how a hit is
// brought into view and marked there. The search itself is the analysis' (analysis/search.h).
//
// - Where it starts: the last hit, while the view still stands where the hit put it (next and
//   previous go on from it); else the view's own place: the message under the message view's
//   cursor, the list's first line (the start while it follows), the store's start for the
//   stream, which shows the recording as it comes.
// - A hit in the message view puts the cursor on its message; in the list the hit's first
//   event goes near the top and the hit's events of its port are marked; the stream is drawn
//   again from a little before the hit, its items marked, and held there (the events that
//   come meanwhile are recorded and held back, as under the menus) until the next key or
//   command lets it go on. Follow mode is the caller's to end first.
#pragma once

#include <cstdint>

#include "analysis/search.h"

// The store index to search from (AnaSearch's from): again, going on from the last hit, or
// from the view's place, which the search then includes.
int32_t DspSearchFrom(bool forward, bool again);
void DspShowHit(const AnaHit& hit);

// The stream stands at a hit: its drawing is held back (DspFlush leaves it) until released.
bool DspStreamHeldAtHit();
// Lets the stream go on; the caller's DspFlush then draws what it held back.
void DspStreamRelease();

// Program-start state (tests).
void DspSearchReset();
