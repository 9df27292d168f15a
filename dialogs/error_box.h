// The error box " Fehler aufgetreten ": one fixed German message out of a table, shown until
// a key is pressed. Keys come from the console read, not from kit events.
#pragma once

#include <cstdint>

#include "platform/kit/win.h"

enum ErrCode : int16_t {
  ErrMinTooLarge = 0,       // buffer dialog: minimum free room above the capacity
  ErrRescueTooLarge = 1,    // buffer dialog: rescued part above the capacity
  ErrOverlap = 2,           // buffer dialog: both together above the capacity
  ErrRecordingStopped = 3,  // raised by nothing
  ErrFileOpen = 4,          // a file cannot be opened
  ErrConversion = 5,        // number base converter
  ErrFileWrite = 6,         // a file cannot be written completely (full disk, I/O error)
  ErrFileShort = 7,         // capture file shorter than its count: the whole records loaded
  ErrFileTooLarge = 8,      // capture file above the store's capacity: its start loaded
  ErrFileNoData = 9,        // capture file without a single event: the store is unchanged
  ErrPrint = 10,            // the printer command cannot be started or failed
  ErrNoWindow = 11,         // the load window cannot be opened
};

constexpr int ERR_CODE_COUNT = 12;

// The message of a code in code page 437, or nullptr for a code outside the table.
const char* DlgErrorText(int code);
// One key of the console read: a character code 0..255, 0x100 plus the scan code for an
// extended key (whose two bytes are both taken, so the scan code is never seen as a
// character), or -1 when the key source has ended.
int DlgReadKey();
// Shows the message and returns after one key; an unknown code shows nothing.
void DlgErrorBox(int code);
// The same box with a text of the moment (a device and the system's reason), cut to the
// interior's 66 columns.
void DlgMessageBox(const char* text);
// The box shown with a text, for a caller that waits in its own way; nullptr when the window
// cannot be opened. The caller closes it with WinSchliessen.
WinHandle DlgOpenErrorWindow(const char* text);
