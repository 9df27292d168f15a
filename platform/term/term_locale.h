// Locale and glyphs: a UTF-8 locale when the system has one, and the table from code page
// 437 to what the terminal is sent (the Unicode characters, or ASCII stand-ins without UTF-8).
#pragma once

#include "platform/term/term_state.h"

namespace term_detail {

bool Utf8Locale();
// Takes the user's locale, or a UTF-8 one for the characters if the user's is not.
void ChooseLocale(Term& t);
// Without a UTF-8 locale only ASCII can be shown: frames become + - |, the rest '?'.
wchar_t AsciiGlyph(int b);
void SetUpGlyphs(Term& t);

}  // namespace term_detail
