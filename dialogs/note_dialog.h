// The note window " Notiz ": one line of text for the record at the moment its key was
// pressed, which the window names with its time of day. RETURN or "Ok" takes the line, ESC
// or "Abbruch" drops it; an empty line is no note. The window says where the note goes: into
// the journal and the message view, or, without a journal, into the message view alone.
#pragma once

#include <string>

// True with the text (code page 437, as typed) when a note was taken.
bool DlgNote(const char* clock, bool journal, std::string* text);
