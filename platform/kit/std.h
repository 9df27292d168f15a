// Standard dialogs of the kit.
#pragma once

// Scrollable help window over null-ended lines (Up, Down, Page Up, Page Down, Home, End);
// Esc closes.
void StdHilfe(const char* title, const char* const* lines);
// File-name input of at most 80 characters into name (buffer of size bytes); 1 on Enter with
// the new name, 0 on Esc (name unchanged). A name with a wildcard or another character that
// does not belong in a file name shows " Der eingegebene Dateiname ist ungültig." and the
// input goes on.
int StdSpeichernUnter(int size, char* name);

// 1 when a typed file name is acceptable: letters A-Z and a-z, digits, "/", "-", "_", "." and
// the DOS name characters $ % ' @ { } ~ ` ! # ( ) & ^; the part after the last "/" is neither
// empty nor "." nor "..". Wildcards, blanks, control and national characters are refused.
int StdDateinameGueltig(const char* name);

constexpr int STD_NAME_MAX = 80;
