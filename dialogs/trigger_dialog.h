// The trigger window: the start and stop sequences with their ports, and the trigger switch.
// It edits the live settings while the user types (closing never undoes an edit); only "Ok"
// makes the search for the start sequence begin again.
//
// Fields in focus order: start sequence, stop sequence, the check box, the two buttons. A
// sequence editor has three sub-fields: port digit, ASCII line, hexadecimal area; the ASCII
// line and the hexadecimal area show the same bytes.
#pragma once

#include "core/settings.h"

// Results of a sequence editor.
constexpr int TrgToCheckBox = 2;
constexpr int TrgOk = 4;
constexpr int TrgCancel = 5;
constexpr int TrgNextField = 6;
constexpr int TrgPrevField = 7;

constexpr int TRG_OK_BUTTON = 0;
constexpr int TRG_CANCEL_BUTTON = 1;

void DlgTrigger();

// Edits the start (which 0) or stop (which 1) sequence in the open trigger window, from the
// port digit when entered forward, else from the hexadecimal area.
int TrgEditSequence(int which, bool forward);
// Redraws the ASCII line and the hexadecimal area of a sequence whose part starts at
// interior row rowOffset (0 start, 8 stop).
void TrgDrawSequence(const TrgSequence& sequence, int rowOffset);
// Marks "Ok" (TRG_OK_BUTTON) or "Abbruch" as focused and puts the cursor on its letter.
void TrgShowButtonFocus(int button);
