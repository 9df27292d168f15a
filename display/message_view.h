// Message view: the third view beside the stream and the list. One line per message of the
// live analysis (analysis/live.h): its number, its time, the port, the length, the bytes (cut
// with a mark where their field ends), the protocol's check and the summary, an answer's reply
// time before it. A cursor bar marks one message; Enter shows all of it in a window.
//
// Principles of operation:
// - The view is drawn from the analysis, never per event: the main loop tells it after each
//   pass (DspMessagesUpdate) and it draws at the next frame (DspFlush), only the rows whose
//   message, or what the row shows of it, changed. Drawn per pass when drawing is not deferred.
// - The cursor and the first row are held as events of the recording (the message's first
//   event), so they stay on their message when the overflow rule moves the store's front or
//   the analysis starts afresh; a new store (cleared, loaded) puts them back at its start.
// - Follow mode (appState.followMode) keeps the last message on the cursor and the last page
//   on the screen, as the list follows the recording.
//
// Layout of a line (rows 2..23; the header on row 1):
//   col 1 number, 8 time (relative: units of the time base since the message before, in the
//   overflow colour when it does not fit; absolute: seconds as the list's "Zeit A"), 17 port,
//   20..24 length, 26..49 the bytes (hex, or the characters in ASCII mode), 51 the check,
//   59..79 the reply time of an answer and the summary.
#pragma once

#include <cstdint>

#include "core/line_event.h"

constexpr uint8_t DSP_ATTR_CURSOR = 0x30;  // black on cyan: the cursor bar and a search mark
constexpr uint8_t DSP_ATTR_ERROR = 0x4F;   // bright white on red: what went wrong
constexpr uint8_t DSP_ATTR_NOTE = 0x70;    // black on light grey: a note of the user's

bool DspMessagesShown();
// Switches the view on or off; the caller redraws the frame (DspRedrawFrame).
void DspMessagesShow(bool on);
// Relative (off) or absolute (on) times in the time column.
bool DspMessagesAbsolute();
void DspMessagesSetAbsolute(bool on);

// The column header on row 1; DspRedrawFrame writes it while the view is shown.
void DspMessagesHeader();
// Every row is drawn again at the next draw (the frame was cleared, a setting changed).
void DspMessagesInvalidate();
// After each pass of the main loop; changed: the analysis took events or time. Draws what is
// due now, or at the next frame when drawing is deferred.
void DspMessagesUpdate(bool changed);
// Draws what changed since the last draw (the frame hook, DspFlush).
void DspMessagesDraw();

// The scroll commands in this view: -1 / +1 a message, -22 / +22 a page, to the first, to
// the last. A move back ends follow mode (returns true: the caller clears its mark).
bool DspMessagesMove(int32_t by);
bool DspMessagesHome();
void DspMessagesEnd();

// The list position of the message under the cursor, -1 when there is none.
int32_t DspMessagesCursor();
// Puts the cursor on the message at list position i, in view (a search hit).
void DspMessagesMoveTo(int32_t i);
// The window with the whole message under the cursor: every byte with its time, the decoded
// fields one a line. Nothing without a message.
void DspMessagesOpen();

// The name of a line condition for the screen ("Break", "Rahmenfehler", ...); "" for data.
const char* DspConditionName(LineEvent kind);

// A duration in at most 6 cells: "850µs", "1.23ms", "12.3ms", "123ms", "1.23s", "12.3s",
// "123s" (CP437).
void DspDurationText(uint64_t ns, char out[12]);

// Program-start state (tests).
void DspMessagesReset();
