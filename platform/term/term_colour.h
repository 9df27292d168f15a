// Colours: the PC attribute byte (foreground, background, blink bit) to a curses attribute
// and colour pair, for terminals with 16, 8 or no colours. Blink becomes a bright background
// where the terminal cannot blink but has the pairs for it.
#pragma once

#include "platform/term/term_state.h"

namespace term_detail {

// Starts colour on the terminal, defines the pairs and fills t.attrs and t.pairs.
void SetUpColours(Term& t);
// The strings direct frames are made of (term_frame.cpp): colours, glyphs, the cursor's
// jump. After SetUpColours and SetUpGlyphs.
void SetUpDirectFrames(Term& t);
// A terminfo string as ncurses sends it (its padding done), appended to out.
void PutExpanded(const char* s, std::string* out);

}  // namespace term_detail
