// The names of the control characters as every view shows them: the list view's hex column,
// the stream view, the ASCII table, --dump, and the text of a message.
#pragma once

// Names of the control characters 0..31, 5 characters each ("<NUL>" .. "<US >").
extern const char DspCtrlNames[32][6];
