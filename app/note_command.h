// Alt-N: a note into the record at this moment, the key's (what the user saw came before he
// typed): the note window, then the note into the journal at that moment, where one is
// recorded, and into the message view at its place.
#pragma once

#include <cstdint>

void AppNoteAction();

// The wall clock in ns since 1970 (tests set their own).
extern uint64_t (*appRealtimeNs)();
