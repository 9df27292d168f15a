// Keys: the sequences curses is taught on top of terminfo, and the reading of what the
// terminal sent into the kit's key codes (through the key decoder) on the terminal's queue.
// Keys typed while the terminal is too small are dropped.
#pragma once

#include "platform/term/term_state.h"

namespace term_detail {

// Key sequences that terminfo entries often lack (screen-256color knows no modified
// function keys; TERM=xterm-256color inside tmux gets tmux's Home and End).
void DefineMissingKeys();
// Everything the terminal has sent so far, decoded into t.keys; never waits longer than
// curses' escape delay.
void ReadInput(Term& t);

}  // namespace term_detail
