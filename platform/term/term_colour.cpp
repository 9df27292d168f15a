// Colours: see term_colour.h. In eight colours the pairs are numbered so that pair 0, the
// terminal's default pair, is the PC's white on black.
#include "platform/term/term_colour.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// clang-format off
#include <term.h>  // tputs; last, for its macros (lines, columns, tab, ...)
// clang-format on

namespace term_detail {

namespace {

// PC colour number (bits: blue 1, green 2, red 4) to a curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

void SetUpColours(Term& t) {
  t.blinkAttr = tigetstr(const_cast<char*>("blink")) != nullptr &&
                tigetstr(const_cast<char*>("blink")) != reinterpret_cast<char*>(-1);
  if (has_colors() && start_color() == OK) {
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 129)
      t.colours = ColourMode::kSixteen;
    else if (COLORS >= 8 && COLOR_PAIRS >= 64)
      t.colours = ColourMode::kEight;
  }
  t.brightBack = t.colours == ColourMode::kSixteen && COLOR_PAIRS >= 257;
  if (t.colours == ColourMode::kSixteen) {
    for (int bg = 0; bg < (t.brightBack ? 16 : 8); ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + fg + 16 * bg),
                  static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                  static_cast<short>(kCursesColour[bg & 7] + (bg & 8)));
  } else if (t.colours == ColourMode::kEight) {
    // Pair 0 is white on black (assume_default_colors), so pair = (fg ^ 7) + 8 * bg.
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg) {
        int p = (fg ^ 7) + 8 * bg;
        if (p) init_pair(static_cast<short>(p), kCursesColour[fg], kCursesColour[bg]);
      }
  }
  for (int a = 0; a < 256; ++a) {
    int fg = a & 0x0F, bg = (a >> 4) & 7;
    bool blink = (a & 0x80) != 0;
    attr_t at = A_NORMAL;
    short pair = 0;
    switch (t.colours) {
      case ColourMode::kSixteen:
        if (blink && !t.blinkAttr && t.brightBack) {
          pair = static_cast<short>(1 + fg + 16 * (bg + 8));
          blink = false;
        } else {
          pair = static_cast<short>(1 + fg + 16 * bg);
        }
        break;
      case ColourMode::kEight:
        pair = static_cast<short>(((fg & 7) ^ 7) + 8 * bg);
        if (fg & 8) at |= A_BOLD;
        break;
      case ColourMode::kMono:
        if (bg) at |= A_REVERSE;
        if (fg == 8)
          at |= A_DIM;  // dark grey: the shadow
        else if (fg & 8)
          at |= A_BOLD;
        if ((fg & 7) == 1 && !bg) at |= A_UNDERLINE;
        break;
    }
    if (blink && t.blinkAttr) at |= A_BLINK;
    t.attrs[a] = at;
    t.pairs[a] = pair;
  }
}

namespace {

std::string* gCapture = nullptr;
int Capture(int c) {
  if (gCapture) gCapture->push_back(static_cast<char>(c));
  return c;
}

bool Present(const char* cap) {
  return cap && cap != reinterpret_cast<const char*>(-1);
}

// Which of the ECMA-48 colour codes the parameters of one SGR set (1 foreground, 2
// background); -1 where one of them is no colour code.
int ColourCodes(const std::string& params) {
  int values[16], n = 0;
  for (size_t i = 0; i <= params.size(); ++i) {
    size_t end = params.find(';', i);
    if (end == std::string::npos) end = params.size();
    if (end == i || n == 16 || params.find_first_not_of("0123456789", i) < end) return -1;
    values[n++] = std::atoi(params.c_str() + i);
    i = end;
  }
  int sets = 0;
  for (int k = 0; k < n; ++k) {
    int v = values[k];
    if ((v >= 30 && v <= 39 && v != 38) || (v >= 90 && v <= 97)) {
      sets |= 1;
    } else if ((v >= 40 && v <= 49 && v != 48) || (v >= 100 && v <= 107)) {
      sets |= 2;
    } else if ((v == 38 || v == 48) && k + 2 < n && values[k + 1] == 5) {  // one of 256
      sets |= v == 38 ? 1 : 2;
      k += 2;
    } else {
      return -1;
    }
  }
  return sets;
}

// Where the colours at the end of s begin: its last SGRs that hold colour codes only. *both:
// they set the foreground and the background.
size_t ColourTail(const std::string& s, bool* both) {
  size_t start = s.size();
  int sets = 0;
  while (start >= 3 && s[start - 1] == 'm') {
    size_t open = s.rfind("\033[", start - 1);
    if (open == std::string::npos) break;
    int codes = ColourCodes(s.substr(open + 2, start - 1 - (open + 2)));
    if (codes <= 0) break;
    sets |= codes;
    start = open;
  }
  *both = sets == 3;
  return start;
}

// Numbers equal strings the same number.
void Number(const std::string* strings, uint16_t* ids) {
  for (int a = 0; a < 256; ++a) {
    ids[a] = static_cast<uint16_t>(a);
    for (int b = 0; b < a; ++b)
      if (strings[b] == strings[a]) {
        ids[a] = ids[b];
        break;
      }
  }
}

// Each attribute's string split into the part before its colours and the colours, so that a
// change of colours alone sends the colours alone.
void SetUpChanges(Term::Direct& d) {
  std::string before[256];
  for (int a = 0; a < 256; ++a) {
    bool both = false;
    size_t tail = ColourTail(d.sgr[a], &both);
    before[a] = d.sgr[a].substr(0, tail);
    d.colours[a] = both ? d.sgr[a].substr(tail) : std::string();
  }
  Number(d.sgr, d.look);
  Number(before, d.video);
}

}  // namespace

void PutExpanded(const char* str, std::string* out) {
  gCapture = out;
  tputs(str, 1, Capture);
  gCapture = nullptr;
}

void SetUpDirectFrames(Term& t) {
  Term::Direct& d = t.direct;
  const char* cup = tigetstr(const_cast<char*>("cup"));
  d.cup = Present(cup) ? cup : nullptr;
  d.ansiCup = d.cup && std::strcmp(d.cup, "\033[%i%p1%d;%p2%dH") == 0;
  const char* cuf = tigetstr(const_cast<char*>("cuf"));
  d.ansiCuf = d.ansiCup && Present(cuf) && std::strcmp(cuf, "\033[%p1%dC") == 0;
  const char* sgr0 = tigetstr(const_cast<char*>("sgr0"));
  d.normal.clear();
  if (Present(sgr0)) PutExpanded(sgr0, &d.normal);
  // Writing the last cell of the last row scrolls a terminal that wraps at once.
  d.safeCorner =
      tigetflag(const_cast<char*>("am")) <= 0 || tigetflag(const_cast<char*>("xenl")) > 0;
  // What ncurses would send to go from normal to each attribute, taken as it sends it; its
  // idea of the current attribute ends where it began (normal), as nothing reached the
  // terminal.
  for (int a = 0; a < 256; ++a) {
    gCapture = nullptr;
    vid_puts(A_NORMAL, 0, nullptr, Capture);
    d.sgr[a].clear();
    gCapture = &d.sgr[a];
    vid_puts(t.attrs[a], t.pairs[a], nullptr, Capture);
  }
  gCapture = nullptr;
  vid_puts(A_NORMAL, 0, nullptr, Capture);
  SetUpChanges(d);
  size_t sgrMost = 0;
  for (const std::string& s : d.sgr) sgrMost = std::max(sgrMost, s.size());
  d.cellMost = d.normal.size() + sgrMost + sizeof d.glyph[0].bytes;
  for (int b = 0; b < 256; ++b) {
    char mb[MB_LEN_MAX];
    mbstate_t st{};
    size_t n = wcrtomb(mb, t.glyphs[b], &st);
    Term::Direct::Glyph& g = d.glyph[b];
    std::memset(g.bytes, 0, sizeof g.bytes);
    if (n > sizeof g.bytes) {  // also (size_t)-1: no such character here
      g.bytes[0] = '?';
      n = 1;
    } else {
      std::memcpy(g.bytes, mb, n);
    }
    g.len = static_cast<uint8_t>(n);
  }
}

}  // namespace term_detail
