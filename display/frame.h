// Screen frame around the data area: the list's (or the message view's) column header on row 1,
// and on row 24 the
// status line with the menu help, three mode indicators (view, "Hex", "Stop"), an alarm field
// for lost events and failed devices (columns 59..63) and the free part of the store.
// DspRedrawFrame is the program's screen clear.
#pragma once

#include <cstdint>

constexpr int DSP_STATUS_ROW = 24;
constexpr int DSP_ALARM_COL = 59;
constexpr int DSP_ALARM_WIDTH = 5;
constexpr int DSP_FREE_COL = 64;
constexpr uint8_t DSP_ATTR_STATUS_TEXT = 0x07;

// Alarm ports, for DspShowAlarm's failedPort.
constexpr int DSP_FAILED_COM1 = 1;
constexpr int DSP_FAILED_COM2 = 2;

// Blanks rows 1..23 in ClrData; draws the header (list view) or restarts the stream
// (stream view); writes the status line with its indicators, the alarm field and the free
// figure. The list itself is not re-drawn here. The message view, when shown, gets its header
// and draws all its rows at the next frame; the statistics window closes.
void DspRedrawFrame();

// The stop indicator alone (columns 55..58), after stop mode was toggled.
void DspShowStopIndicator();

// Shows what went wrong in columns 59..63 of the status line and keeps it for the next frame
// redraw. lostEvents: events dropped because the receive ring was full (both ports);
// failedPort: DSP_FAILED_COM1 | DSP_FAILED_COM2 for devices that failed, 0 for none.
// A loss is shown before a failure: the count in three cells (" 17", "999", "12k", ".3M"); a
// failure shows the port between exclamation marks ("!1!", "!2!", "!!!" for both), in
// ClrStatusActive, between a blank on either side. Nothing wrong: the field is blank.
// Draws only when something changed.
void DspShowAlarm(uint32_t lostEvents, int failedPort);

// The three cells (columns 60..62) DspShowAlarm shows, or "" when nothing is wrong.
void DspAlarmText(uint32_t lostEvents, int failedPort, char out[4]);
// A count in three cells, as the alarm field shows it: " 17", "999", "12k", ".3M", "4G".
void DspCountText(uint64_t count, char out[4]);

// Tap mode: bytes the application, with its port open, had no room for (they went to the
// recording, not to it), as "Link" and the count in columns 28..35 of the status line, in
// ClrStatusActive, among the blanks between the menu help and the view name; kept for the
// next frame redraw. 0 leaves the blanks as the status text has them. Draws only when
// something changed.
void DspShowLinkDrops(uint64_t dropped);
constexpr int DSP_LINK_COL = 28;

// A word of the search on the status line, over the blanks after the menu help (columns
// 25..36), in ClrStatusActive: "vom Anfang" when it wrapped, "kein Treffer"; nullptr or ""
// takes it away (tap mode's link field comes back). Kept for the next frame redraw.
constexpr int DSP_NOTICE_COL = 25;
constexpr int DSP_NOTICE_WIDTH = 12;
void DspShowNotice(const char* text);

// The journal's cell, column 79 of the status line (the status text and the free figure
// leave it free): DSP_JOURNAL_OFF leaves it as it is (no journal), RUNNING shows 'J' in the
// status text's attribute, FAILING (not writing, or losing events) 'J' in ClrStatusActive.
// Kept for the next frame redraw; draws only when something changed.
constexpr int DSP_JOURNAL_COL = 79;
constexpr int DSP_JOURNAL_OFF = 0, DSP_JOURNAL_RUNNING = 1, DSP_JOURNAL_FAILING = 2;
void DspShowJournal(int state);

// Program-start state of every display module: running sum, follow row, stream position,
// alarm, per-event drawing with nothing held (tests).
void DspReset();
