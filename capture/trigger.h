// Ring consumer and trigger. CapTakeEvent hands the main loop at most one event per call.
// With the trigger on, events before the start sequence are discarded, and a completed stop
// sequence writes the recording out, empties ring and store and starts the search again.
//
// Principles: the start search reads ring slots between tail and head with interrupts
// enabled (no producer writes them) and locks only to advance tail. A candidate start waits
// at tail for more data, unless the ring is full: then the bytes that would decide it can
// never be queued, so the candidate is given up and the search goes on. At a stop match the
// save runs with interrupts enabled (it reads only the store, and on Linux the delivery
// thread needs the CPU lock to queue events, while an error box waits for a key); then one
// disabled section resets ring, store and trigger state and redraws, so everything queued
// up to the reset, including what arrived during the save, is discarded.
#pragma once

#include <cstdint>

extern uint16_t trgStarted;  // the start condition has been met
extern uint8_t trgStopPos;   // stop-sequence bytes matched so far

// 1: an event was handed over (the outputs hold it), 0: none.
int16_t CapTakeEvent(uint8_t* data, uint16_t* flags, uint16_t* timer);
// The batch path beside CapTakeEvent and CapStoreAppend: with the trigger off, moves up to
// max events from the ring into the store, as far as CapStoreRunRoom allows, as that many
// CapTakeEvent and CapStoreAppend calls would; returns how many, the first at index *first.
// 0: the next event, if any, takes the reference path (the trigger is on, or the event fills
// the store or applies the overflow rule).
int32_t CapTakeRun(int32_t max, int32_t* first);
// Back to waiting for the start sequence (trigger dialog confirmed): trgStarted = 0,
// trgStopPos = 0.
void TrgRestart();

// The stop match writes the recording out and redraws the frame through functions that
// live above capture/ (files/ and display/); the program sets them at start-up. A hook left
// empty is skipped.
struct TrgStopHooks {
  void (*save)(const char* fileName);
  void (*redraw)();
};
extern TrgStopHooks trgStopHooks;

// Trigger state back to the start (tests); the hooks stay.
void TrgReset();
