// The ASCII table: a narrow modal window at the right edge listing 21 character codes at a
// time, with names for the control codes, scrolled through all 256 codes by console bytes.
#pragma once

// The window " ASCII Tabelle " until ESC.
void AccAsciiTable();
