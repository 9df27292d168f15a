// The statistics window: per port the figures of the live analysis since the store began
// (bytes, messages, line conditions, bad checks, exceptions, unanswered requests, reply times
// and the busiest second), and the protocol auto picked. It stays open over the view while
// the main loop goes on recording: the views hold their drawing back meanwhile (as they do
// between frames) and draw it when the window closes, so what they show is what they would
// have shown without it. The figures are drawn at the frame rate, only when they changed.
#pragma once

bool DspStatsShown();
// Opens the window over the screen (nothing when the kit cannot open it).
void DspStatsOpen();
// Closes it; the views draw what they held back.
void DspStatsClose();
// After each pass of the main loop; changed: the analysis took events or time. The figures
// are drawn now, or at the next frame when drawing is deferred.
void DspStatsUpdate(bool changed);
// Draws the figures that changed (the frame hook, DspFlush).
void DspStatsDraw();

// Program-start state (tests): no window (the kit's windows are the caller's to reset).
void DspStatsReset();
