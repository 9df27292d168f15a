// Standard dialogs of the kit.
#pragma once

// Scrollable help window over null-ended lines; Esc closes.
void StdHilfe(const char* title, const char* const* lines);
// File-name input of at most 80 characters into name (buffer of size bytes); 1 on Enter with
// the new name, 0 on Esc (name unchanged).
int StdSpeichernUnter(int size, char* name);
