// The program's help text, shown by the kit's help window for F1 and "#Hilfe ": a title and
// 104 hand-broken CP437 lines of at most 52 characters, ended by a null pointer.
#pragma once

extern const char* const HlpTitle;
extern const char* const HlpLines[];
// The analysis menu and its keys, a paragraph of the same form after them.
extern const char* const HlpAnalysisLines[];
// What the help window shows: the 104 lines, an empty line, the analysis paragraph; null-ended.
const char* const* HlpWindowLines();
