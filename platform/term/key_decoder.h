// The terminal key decoder: what ncursesw's get_wch hands over (a character or a KEY_* code)
// in, the kit's key codes out. Pure: no clock, no I/O. Alt arrives as an Esc prefix (Esc
// followed at once by a key); the caller says when no further input is waiting (Flush), and
// a held Esc is then the Esc key itself. Shift with F1..F12 stands in for Alt with it, since
// desktops and the Linux console keep Alt+F4, Alt+F5, Alt+F6 and Alt+F8 for themselves.
#pragma once

#include <cstdint>

// How the terminal reports modified function keys.
enum class TermProfile {
  kXterm,         // xterm, tmux, screen, GNOME, Konsole: Shift+Fn = F(n+12), Alt+Fn = F(n+48)
  kLinuxConsole,  // the Linux console: Shift+F3..F10 = F13..F20 (Shift+F1/F2 = F11/F12)
};

// The profile for a TERM value ("linux..." is the console; anything else is xterm-like).
TermProfile TermProfileFor(const char* term);

struct TermInput {
  bool isKey;  // an ncurses KEY_* code; otherwise a character (Unicode code point)
  uint32_t value;
};

// Kit key code of an ncurses KEY_* code, 0 when it has none.
uint16_t TermKeyCode(int ncursesKey, TermProfile profile);
// Kit key code of a typed character (UTF-8 decoded), 0 when it has none in code page 437.
uint16_t TermCharCode(uint32_t codepoint);

class TermKeyDecoder {
 public:
  explicit TermKeyDecoder(TermProfile profile = TermProfile::kXterm) : profile_(profile) {}
  // Takes one input; writes up to two key codes into out and returns how many.
  int Feed(TermInput input, uint16_t out[2]);
  // No more input is waiting: a held Esc is given as the Esc key.
  int Flush(uint16_t out[2]);
  bool pending() const { return escape_; }

 private:
  TermProfile profile_;
  bool escape_ = false;
};
