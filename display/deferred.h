// Deferred drawing of the live views. Under traffic the stream view and the followed list draw
// far more than a frame can show: follow lines scroll away and stream rows scroll off before
// the terminal gets its next frame. Deferred, an arriving event costs only its bookkeeping
// (DspStreamHold, DspFollowHold), and DspFlush draws what is still on the screen then. Every
// frame stays cell for cell the one the per-event drawing gives, as long as DspFlush runs
// before anything else looks at or draws on the screen: the renderer's frame and a key taken
// reach it through the kit (VioVorBild), the main loop calls it before it dispatches.
#pragma once

// Off (at start): every event is drawn as it arrives, the reference. Switching off flushes.
void DspSetDeferred(bool on);
bool DspDeferred();
// Draws what the views hold back, and what changed in the message view and the statistics
// window since their last frame.
void DspFlush();
// Forgets what they hold back; for a caller that blanks the whole data area.
void DspDropHeld();
