// The main loop: one pass takes one kit event (menus run inside it), dispatches a command,
// moves at most one received event from the ring through the trigger into the store and the
// current view, and re-draws the list when its position changed. When a pass finds nothing
// to do, the loop waits in the platform for a key or the machine's wake-up.
#pragma once

#include <cstdint>

// Runs the action of a command id; false for CmdExit (leave the loop).
bool AppDispatch(int16_t cmd);
// One pass; *idle is set when it found nothing to do. False when the loop is to end.
bool AppPass(bool* idle);
// Passes until CmdExit or AppRequestQuit().
void AppMainLoop();
// Ends the loop at the next pass (signals).
void AppRequestQuit();
bool AppQuitRequested();
// Called when the loop is idle and once a second, to show losses and failed devices.
extern void (*appStatusPoll)();
