// Frames: see term_frame.h. The diff is kept against a copy of what the terminal shows,
// so a frame sends only the cells that differ from it.
#include "platform/term/term_frame.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/term/term_state.h"

namespace term_detail {

namespace {

TermFrameClock frameClock = nullptr;

void DrawTooSmall(Term& t) {
  erase();
  char need[64], have[64];
  std::snprintf(need, sizeof need, "Benötigt werden %d x %d Zeichen,", vioScreen.cols,
                vioScreen.rows);
  std::snprintf(have, sizeof have, "das Terminal hat %d x %d.", t.cols, t.rows);
  const char* lines[] = {"Das Terminal ist zu klein.", need, have, "Bitte das Fenster vergrößern."};
  int top = t.rows / 2 - 2;
  for (int i = 0; i < 4; ++i) {
    int width = static_cast<int>(mbstowcs(nullptr, lines[i], 0));
    if (width < 0) width = static_cast<int>(std::strlen(lines[i]));
    int col = (t.cols - width) / 2;
    mvaddnstr(std::max(top + i, 0), std::max(col, 0), lines[i], t.cols);
  }
  curs_set(0);
}

void ShowCursor() {
  const VioScreen& s = vioScreen;
  bool hidden = !s.cursorVisible || (s.cursorShape & 0x2000) || s.cursorCol < 0 ||
                s.cursorRow < 0 || s.cursorCol >= s.cols || s.cursorRow >= s.rows;
  if (hidden) {
    curs_set(0);
    return;
  }
  bool block = ((s.cursorShape >> 8) & 0x1F) <= 2 && (s.cursorShape & 0x1F) >= 5;
  if (curs_set(block ? 2 : 1) == ERR) curs_set(1);
  move(s.cursorRow, s.cursorCol);
}

}  // namespace

uint64_t ClockNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t NowNs() {
  return ClockNs(CLOCK_MONOTONIC);
}

uint64_t CoarseNs() {
  return ClockNs(CLOCK_MONOTONIC_COARSE);
}

uint64_t FrameTime(uint64_t systemNs, bool coarse) {
  return frameClock ? frameClock(coarse) : systemNs;
}

void QueryTerminalSize(Term& t) {
  winsize ws{};
  if (ioctl(ttyOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    if (ws.ws_col != COLS || ws.ws_row != LINES) resize_term(ws.ws_row, ws.ws_col);
  }
  t.cols = COLS;
  t.rows = LINES;
  VioTerminal(t.cols, t.rows, t.colours != ColourMode::kMono);
  t.repaint = true;
}

// Rows whose cells are all equal.
bool SameRow(const VioCell* a, const VioCell* b, int cols) {
  return std::equal(a, a + cols, b);
}

// A list that scrolled since the last frame (the followed list, the stream) would make every
// one of its rows a change, sent a piece at a time. Where a band of rows shows what the
// terminal has a few rows further down, the terminal scrolls that band instead (ncurses sends
// a scroll region and the scroll), and only the rows that came in are left to send.
void ScrollLikeTheScreen(Term& t, const VioScreen& s) {
  const int cols = s.cols;
  auto now = [&](int r) { return &s.cells[static_cast<size_t>(r) * cols]; };
  auto was = [&](int r) { return &t.shown[static_cast<size_t>(r) * cols]; };
  int top = 0, bottom = s.rows - 1;
  while (top < s.rows && SameRow(now(top), was(top), cols)) ++top;
  while (bottom > top && SameRow(now(bottom), was(bottom), cols)) --bottom;
  if (bottom - top < 2) return;
  for (int k = 1; k < bottom - top; ++k) {
    // The band top..bottom moved up by k: row r shows what row r + k showed.
    bool moved = true;
    for (int r = top; r + k <= bottom && moved; ++r) moved = SameRow(now(r), was(r + k), cols);
    if (!moved) continue;
    wsetscrreg(stdscr, top, bottom);
    scrollok(stdscr, TRUE);
    wscrl(stdscr, k);
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, s.rows - 1);
    // The terminal's rows after the scroll: what it had k rows below, then blank rows.
    std::copy(was(top + k), was(bottom + 1), was(top));
    std::fill(was(bottom - k + 1), was(bottom + 1), VioCell{});
    for (int r = bottom - k + 1; r <= bottom; ++r) {
      wmove(stdscr, r, 0);
      wclrtoeol(stdscr);
    }
    return;
  }
}

// ncurses sends each jump of the cursor as a write of its own. Rows that changed for the
// most part (a list that scrolled by more than it shows) are sent whole instead, in one
// stretch from the band's first row to its last: one write for the band.
void RedrawChangedBands(const Term& t, const VioScreen& s) {
  int r = 0;
  while (r < s.rows) {
    if (!t.rowChanged[r]) {
      ++r;
      continue;
    }
    int from = r;
    while (r < s.rows && t.rowChanged[r]) ++r;
    if (r - from >= 2) wredrawln(stdscr, from, r - from);
  }
}

// A frame if one is due at `now` (or forced). Poll passes its coarse time, which may be
// behind the fine time of the last frame: not due then. The frame's own time is the fine one.
void Frame(Term& t, bool force, uint64_t now) {
  if (!force && static_cast<int64_t>(now - t.lastFrameNs) < static_cast<int64_t>(kFrameNs)) return;
  const VioScreen& s = vioScreen;
  bool small = s.cols > t.cols || s.rows > t.rows;
  if (!t.repaint && s.generation == t.shownGeneration && small == t.tooSmall) return;
  VioBildVorbereiten();  // the program's held-back drawing goes into this frame
  if (small) {
    if (!t.tooSmall || t.repaint) DrawTooSmall(t);
    t.tooSmall = true;
    t.keys.clear();
  } else {
    bool all = t.tooSmall || t.repaint || s.cols != t.shownCols || s.rows != t.shownRows;
    if (all) {
      erase();
      t.shown.assign(s.cells.size(), VioCell{});
      t.shownCols = s.cols;
      t.shownRows = s.rows;
    }
    t.tooSmall = false;
    if (!all) ScrollLikeTheScreen(t, s);
    t.rowChanged.assign(static_cast<size_t>(s.rows), 0);
    for (int r = 0; r < s.rows; ++r)
      for (int c = 0; c < s.cols; ++c) {
        size_t i = static_cast<size_t>(r) * s.cols + c;
        VioCell cell = s.cells[i];
        if (!all && cell == t.shown[i]) continue;
        ++t.rowChanged[r];
        t.shown[i] = cell;
        wchar_t w[2] = {t.glyphs[cell.ch], 0};
        cchar_t cc;
        setcchar(&cc, w, t.attrs[cell.attr], t.pairs[cell.attr], nullptr);
        mvadd_wch(r, c, &cc);  // the bottom-right cell reports ERR but is written
      }
    if (!all) RedrawChangedBands(t, s);
    ShowCursor();
  }
  wnoutrefresh(stdscr);
  doupdate();
  t.repaint = false;
  t.shownGeneration = s.generation;
  t.lastFrameNs = FrameTime(NowNs(), false);
  ++t.frames;
}

void Frame(Term& t, bool force) {
  Frame(t, force, FrameTime(NowNs(), false));
}

bool Dirty(const Term& t) {
  bool small = vioScreen.cols > t.cols || vioScreen.rows > t.rows;
  return t.repaint || vioScreen.generation != t.shownGeneration || small != t.tooSmall;
}

}  // namespace term_detail

void TermSetFrameClock(TermFrameClock clock) {
  term_detail::frameClock = clock;
}
