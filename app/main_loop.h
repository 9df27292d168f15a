// The main loop: one pass takes one kit event (menus run inside it), dispatches a command,
// moves up to 64 received events from the ring through the trigger into the store and the
// current view, brings the analysis up to the store (AnaSync; AnaQuiet when no event came),
// and re-draws the list when its position changed. When a pass finds nothing to do, the loop
// waits in the platform for a key, the machine's wake-up, or what a quiet line makes due.
#pragma once

#include <cstdint>

// Runs the action of a command id; false for CmdExit (leave the loop).
bool AppDispatch(int16_t cmd);
// Drawing of arriving events: on, held back until a frame or a key needs the screen (the
// kit's frame hook draws it), as the program runs; off, drawn per event, the reference.
void AppDeferDrawing(bool on);
// The stop trigger's write-out: what is held is drawn first, a failed save shows a box.
void AppStopSave(const char* fileName);
// One pass; *idle is set when it found nothing to do. False when the loop is to end.
bool AppPass(bool* idle);
// Passes until CmdExit or AppRequestQuit().
void AppMainLoop();
// Ends the loop at the next pass (signals).
void AppRequestQuit();
bool AppQuitRequested();
// Called when the loop is idle and once a second, to show losses and failed devices.
extern void (*appStatusPoll)();
// The clock the analysis' quiet times are measured with (steady time in ns; tests set it).
extern uint64_t (*appClockNs)();
// How long the idle loop may wait (at most `most` ms) before a quiet line has something of the
// analysis to end: the last message after a frame gap, a request after its timeout.
int AppQuietDueMs(int most);
// Program-start state of the loop's own records (tests): no search, no event seen.
void AppMainLoopReset();
