// The search window " Suchen ": what to look for (a byte sequence typed as hex pairs or text in
// double quotes, as analysis/sequence.h reads it; a break; a bad check; an exception answer;
// an unanswered request; a silence or a reply longer than N ms) and on which port. Below the
// sequence's field a line shows the bytes it stands for, or what is wrong with it. It opens
// with what was accepted last; a sequence that cannot be read, or a missing time, is named in
// the error box and the window stays open at its field.
#pragma once

#include "analysis/search.h"

// True with the query when accepted.
bool DlgSearch(AnaQuery* query);

// Forgets what was accepted last (tests).
void DlgSearchReset();
