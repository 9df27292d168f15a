// Headless use for scripts: a capture file's events as text lines (--dump) or its listing
// in the file form (--listing), on standard output. Both return the process exit code: 0,
// or 1 after a one-line message on standard error for a file that is missing, unreadable
// or malformed, or output that cannot be written; 2 for a time base outside 0..4.
#pragma once

// One line per event, fields separated by a tab: number, absolute seconds ("%.2f"),
// relative time in the unit of timeBase ("%u", or "overflow"), port digit, hex text (two
// digits, a control name such as "<CR >", or "BR"), unit name. timeBase -1 takes the
// setting.
int LstDumpMain(const char* path, int timeBase);
int LstListingMain(const char* path);
