// The program's help text, shown by the kit's help window for F1 and "#Hilfe ": a title and
// 104 hand-broken CP437 lines of at most 52 characters, ended by a null pointer.
#pragma once

extern const char* const HlpTitle;
extern const char* const HlpLines[];
