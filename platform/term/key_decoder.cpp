#include "platform/term/key_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/kit/kbd.h"

namespace {

// BIOS scan codes of Ctrl with F1..F12.
uint16_t CtrlF(int n) {
  return static_cast<uint16_t>(n <= 10 ? 0x15D + n : 0x188 + (n - 10));
}

uint16_t WithAlt(uint16_t code) {
  if (code == 0 || (code & KBD_ALT)) return code;
  if (code < 0x100) {
    if (code >= 'A' && code <= 'Z') code = static_cast<uint16_t>(code + 32);
    if (code < 0x20) return 0;  // Esc followed by a control character: no Alt code
  }
  return static_cast<uint16_t>(code | KBD_ALT);
}

}  // namespace

TermProfile TermProfileFor(const char* term) {
  return term && std::strncmp(term, "linux", 5) == 0 ? TermProfile::kLinuxConsole
                                                     : TermProfile::kXterm;
}

uint16_t TermKeyCode(int key, TermProfile profile) {
  switch (key) {
    case KEY_UP:
    case KEY_SR:
      return KBD_UP;
    case KEY_DOWN:
    case KEY_SF:
      return KBD_DOWN;
    case KEY_LEFT:
    case KEY_SLEFT:
      return KBD_LEFT;
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return KBD_RIGHT;
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND:
    case KEY_SHOME:
      return KBD_HOME;
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
    case KEY_SEND:
      return KBD_END;
    case KEY_PPAGE:
    case KEY_A3:
      return KBD_PGUP;
    case KEY_NPAGE:
    case KEY_C3:
      return KBD_PGDN;
    case KEY_IC:
      return KBD_INS;
    case KEY_DC:
      return KBD_DEL;
    case KEY_BTAB:
      return KBD_SHIFT_TAB;
    case KEY_BACKSPACE:
      return KBD_BACKSPACE;
    case KEY_ENTER:
      return KBD_ENTER;
    default:
      break;
  }
  if (key < KEY_F(1) || key > KEY_F(63)) return 0;
  int n = key - KEY_F0;
  if (n <= 12) return KbdF(n);
  if (profile == TermProfile::kLinuxConsole) {
    if (n <= 20) return static_cast<uint16_t>(KBD_ALT + KbdF(n - 10));  // Shift+F3..F10
    return 0;
  }
  if (n <= 24) return static_cast<uint16_t>(KBD_ALT + KbdF(n - 12));  // Shift+Fn
  if (n <= 36) return CtrlF(n - 24);
  if (n <= 48) return CtrlF(n - 36);                                  // Ctrl+Shift+Fn
  if (n <= 60) return static_cast<uint16_t>(KBD_ALT + KbdF(n - 48));  // Alt+Fn
  return static_cast<uint16_t>(KBD_ALT + KbdF(n - 60));               // Alt+Shift+F1..F3
}

uint16_t TermCharCode(uint32_t cp) {
  switch (cp) {
    case 13:
    case 10:
      return KBD_ENTER;
    case 9:
      return KBD_TAB;
    case 8:
    case 127:
      return KBD_BACKSPACE;
    case 27:
      return KBD_ESC;
    case 0:
      return 0;
    default:
      break;
  }
  if (cp < 0x80) return static_cast<uint16_t>(cp);
  int b = Cp437FromUnicode(static_cast<char32_t>(cp));
  return b > 0 ? static_cast<uint16_t>(b) : 0;
}

int TermKeyDecoder::Feed(TermInput in, uint16_t out[2]) {
  if (!in.isKey && in.value == 27) {
    if (!escape_) {
      escape_ = true;
      return 0;
    }
    out[0] = KBD_ESC;  // Esc Esc: the first one is the key, the second may prefix the next
    return 1;
  }
  uint16_t code =
      in.isKey ? TermKeyCode(static_cast<int>(in.value), profile_) : TermCharCode(in.value);
  if (!escape_) {
    if (code == 0) return 0;
    out[0] = code;
    return 1;
  }
  escape_ = false;
  uint16_t alt = WithAlt(code);
  if (alt) {
    out[0] = alt;
    return 1;
  }
  out[0] = KBD_ESC;
  if (code == 0) return 1;
  out[1] = code;
  return 2;
}

int TermKeyDecoder::Flush(uint16_t out[2]) {
  if (!escape_) return 0;
  escape_ = false;
  out[0] = KBD_ESC;
  return 1;
}
