// Keys: see term_keys.h. The escape delay is curses' own (set at open); a held Esc is
// flushed once curses has waited it.
#include "platform/term/term_keys.h"

#include <string>

namespace term_detail {

// Terminfo's own bindings take precedence: a sequence is added only where curses has none, so the
// order of the table matters only between equal strings.
void DefineMissingKeys() {
  struct Seq {
    const char* seq;
    int key;
  };
  static const char* const kFnTail[12] = {"P",   "Q",   "R",   "S",   "15;", "17;",
                                          "18;", "19;", "20;", "21;", "23;", "24;"};
  static const Seq kPlain[] = {
      {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},
      {"\033OS", KEY_F(4)},    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},
      {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},
      {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},
      {"\033[20~", KEY_F(9)},  {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)},
      {"\033[24~", KEY_F(12)}, {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},
      {"\033[C", KEY_RIGHT},   {"\033[D", KEY_LEFT},    {"\033OA", KEY_UP},
      {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},
      {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},   {"\033[H", KEY_HOME},
      {"\033OH", KEY_HOME},    {"\033[4~", KEY_END},    {"\033[8~", KEY_END},
      {"\033[F", KEY_END},     {"\033OF", KEY_END},     {"\033[2~", KEY_IC},
      {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
      {"\033[Z", KEY_BTAB},
  };
  // key_defined gives 0 only for an unbound string; it gives the key code for a bound one and -1
  // for one that conflicts with a longer binding, and both are left alone.
  auto define = [](const char* seq, int key) {
    if (key_defined(seq) == 0) define_key(seq, key);
  };
  for (const Seq& s : kPlain) define(s.seq, s.key);
  // Modified F1..F12 in the xterm form: modifier 2 Shift, 3 Alt, 5 Ctrl.
  const struct {
    char mod;
    // Added to n this gives curses' number for the modified key: Ctrl+F5 is KEY_F(24 + 5) =
    // KEY_F(29). The three ranges, 13..24, 25..36 and 49..60, do not overlap.
    int base;
  } mods[] = {{'2', 12}, {'3', 48}, {'5', 24}};
  for (const auto& m : mods)
    for (int n = 1; n <= 12; ++n) {
      std::string seq = "\033[";
      const char* tail = kFnTail[n - 1];
      // F1 to F4 end in a letter, the others in a number and "~", so the modifier goes in at
      // different places: Shift+F1 is ESC [1;2P, Shift+F5 is ESC [15;2~.
      if (n <= 4)
        seq += std::string("1;") + m.mod + tail;
      else
        seq += std::string(tail) + m.mod + "~";
      define(seq.c_str(), KEY_F(m.base + n));
    }
}

void ReadInput(Term& t) {
  if (t.lost) return;
  wint_t ch;
  // Feed and Flush must never give more than two codes a call.
  uint16_t out[2];
  for (;;) {
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) break;
    int n;
    if (r == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) continue;
      // The flag keeps key codes apart from characters, whose numbers overlap: 259 is both KEY_UP
      // and U+0103.
      n = t.decoder.Feed({true, static_cast<uint32_t>(ch)}, out);
    } else {
      n = t.decoder.Feed({false, static_cast<uint32_t>(ch)}, out);
    }
    for (int i = 0; i < n; ++i) t.keys.push_back(out[i]);
  }
  // get_wch has already waited the escape delay for the rest of a sequence.
  int n = t.decoder.Flush(out);
  for (int i = 0; i < n; ++i) t.keys.push_back(out[i]);
  // Dropped only after reading and decoding, so that nothing typed now turns up once the terminal
  // is large enough.
  if (t.tooSmall) t.keys.clear();
}

}  // namespace term_detail
