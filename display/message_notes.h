// The notes the message view shows among the messages: each one a line of its own at its
// place in the recording, its time of day and its text. A note is placed before the first
// event that came after it, so a message it fell in stays whole and the note follows it.
// Kept while that event is in the store, or still to come; a new store (cleared, a stop
// sequence, a file loaded) begins without notes, and a capture file keeps none. At most
// DSP_NOTES_MAX, the oldest given up first. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t DSP_NOTES_MAX = 1000;

struct DspNote {
  uint64_t event = 0;   // the recording's number (capStore.front + index) of the event after it
  uint64_t seq = 0;     // counted from 1 in the order the notes came
  char clock[16] = {};  // the time of day it was made at, "14:03:27.512"
  std::string text;     // for the screen: code page 437, its control characters named
};

// The place of a note made now: after every event stored and those already in the receive
// ring (they came before it).
uint64_t DspNoteEventNow();
// A note at that place (as DspNoteEventNow gave it in this store), made at the time of day
// `clock`; utf8 is its text as given.
void DspNoteAdd(uint64_t event, const char* clock, std::string_view utf8);

// The notes of the store as it is now, in their order; a reference holds until the next
// call that adds.
size_t DspNoteCount();
const DspNote& DspNoteAt(size_t i);
// How many of them lie before an event of the recording (those whose event is at or before
// it: a note is placed before its event).
size_t DspNotesBefore(uint64_t event);

// The time of day of a wall-clock time, "HH:MM:SS.mmm" in local time.
void DspClockText(uint64_t realtimeNs, char out[16]);
// The text of a note for the screen, in code page 437: control characters by name ("<HT >",
// "<ESC>"), a character that the code page does not have as '?'.
std::string DspNoteScreenText(std::string_view utf8);

// None (tests).
void DspNotesReset();
