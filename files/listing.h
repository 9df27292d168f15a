// The listing: blocks of 16 events as two 75-character lines, COM1 above COM2, each with a
// hex part and an ASCII part, under a date and time header. On the printer "PRN" it gets a
// two-blank margin, 22 blocks per page, a header per page and form feeds; a file gets one
// header and no form feed. Bytes are written as they are (CR LF, and a lone LF after a
// block).
#pragma once

#include <cstdio>
#include <ctime>

constexpr int LST_BLOCK_EVENTS = 16;
constexpr int LST_PAGE_BLOCKS = 22;
constexpr int LST_LINE_CHARS = 75;

// Writes the listing of the whole store to out, headed with the time now. True when every
// byte was written (the stream's error flag is clear).
bool LstWriteListing(FILE* out, bool printer, const std::tm& now);

// The one save operation: for "PRN" (exactly) the listing goes to the printer command;
// for any other target the capture file is written first, then the listing is appended
// to the target. An empty store writes nothing. Failures are shown in the error box; the
// store is never changed.
void LstSave(const char* target);

// What one save met: 0, or the ErrCode of the failure, for the capture file and for the
// listing's target. A capture file that fails does not keep the listing from being tried.
struct LstSaveResult {
  int captureError = 0;
  int listingError = 0;
};

// LstSave without the error box.
LstSaveResult LstSaveTo(const char* target);
