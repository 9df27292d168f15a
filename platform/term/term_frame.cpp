// Frames: see term_frame.h. The diff is kept against a copy of what the terminal shows,
// so a frame sends only the cells that differ from it.
#include "platform/term/term_frame.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/term/term_colour.h"
#include "platform/term/term_state.h"

namespace term_detail {

namespace {

TermFrameClock frameClock = nullptr;

bool CursorHidden();

// --- Direct frames ---
// ncurses sends every jump of the cursor as a write of its own and formats each colour change
// through terminfo anew. A frame that changes a scrolling list would cost dozens of writes.
// The cells that changed are sent here instead, from strings made once at open (the colour
// sequences, the glyphs), as one write a frame. ncurses still opens and closes the terminal,
// reads the keys and draws the full frames.

// A number as a cursor move has it; p has room for 10 digits.
char* PutNumber(char* p, unsigned v) {
  if (v < 10) {
    *p++ = static_cast<char>('0' + v);
  } else if (v < 100) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  } else {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (n > 0) *p++ = digits[--n];
  }
  return p;
}

// A jump within the row to the right is the shorter move where the terminal has it as ANSI
// does; other jumps go to the row and column. A terminfo string is sent as ncurses sends it:
// its padding is no text.
void MoveTo(Term& t, int row, int col) {
  Term::Direct& d = t.direct;
  if (d.cursorRow == row && d.cursorCol == col) return;
  if (d.ansiCup) {
    char* p = t.frame.Room(24);
    *p++ = '\033';
    *p++ = '[';
    if (d.ansiCuf && d.cursorRow == row && d.cursorCol >= 0 && col > d.cursorCol) {
      p = PutNumber(p, static_cast<unsigned>(col - d.cursorCol));
      *p++ = 'C';
    } else {
      p = PutNumber(p, static_cast<unsigned>(row + 1));
      *p++ = ';';
      p = PutNumber(p, static_cast<unsigned>(col + 1));
      *p++ = 'H';
    }
    t.frame.Done(p);
  } else if (const char* seq = tiparm(d.cup, row, col)) {
    static std::string expanded;
    expanded.clear();
    PutExpanded(seq, &expanded);
    t.frame.Append(expanded);
  }
  d.cursorRow = row;
  d.cursorCol = col;
}

// What takes the terminal from attribute `from` (-1: normal, at a frame's start) to `to`:
// nothing where both look the same, the new colours alone where they differ only in those,
// else normal and the new attribute's string (term_state.h).
struct Change {
  const std::string& first;
  const std::string& second;
  size_t Size() const { return first.size() + second.size(); }
};

const std::string kNothing;

Change ChangeOf(const Term::Direct& d, int from, int to) {
  if (from >= 0 && d.look[from] == d.look[to]) return {kNothing, kNothing};
  if (from >= 0 && d.video[from] == d.video[to] && !d.colours[to].empty())
    return {d.colours[to], kNothing};
  return {d.normal, d.sgr[to]};
}

// The cells from..end of a row, each after its colour change if it has one. Room for them is
// made first (cellMost each), so each is a copy of a few bytes.
void PutCells(Term& t, const VioCell* cells, int from, int end) {
  const Term::Direct& d = t.direct;
  char* p = t.frame.Room(static_cast<size_t>(end - from) * d.cellMost);
  int attr = d.attr;
  for (int c = from; c < end; ++c) {
    if (cells[c].attr != attr) {
      Change change = ChangeOf(d, attr, cells[c].attr);
      std::memcpy(p, change.first.data(), change.first.size());
      p += change.first.size();
      std::memcpy(p, change.second.data(), change.second.size());
      p += change.second.size();
      attr = cells[c].attr;
    }
    const Term::Direct::Glyph& g = d.glyph[cells[c].ch];
    std::memcpy(p, g.bytes, sizeof g.bytes);
    p += g.len;
  }
  t.frame.Done(p);
  t.direct.attr = attr;
}

// Whether sending the equal cells from..next-1 again, to go on with the change at next, takes
// no more bytes than jumping over them: their glyphs, and where their colours are not all
// those of the cell before them, the colour changes along them against the jump's one change
// to the cell at next.
bool ResendCheaper(const Term& t, const VioCell* cells, int from, int next) {
  const Term::Direct& d = t.direct;
  const int before = cells[from - 1].attr;
  size_t resend = 0;
  bool oneColour = true;
  for (int c = from; c < next; ++c) {
    resend += d.glyph[cells[c].ch].len;
    oneColour = oneColour && cells[c].attr == before;
  }
  unsigned gap = static_cast<unsigned>(next - from);
  // ESC [ n C, or a cup; and a run of its own costs about as much to make as this many bytes
  // cost to send.
  constexpr size_t kRunBytes = 16;
  size_t jump = (d.ansiCuf ? 3 + (gap >= 10) + (gap >= 100) : 8) + kRunBytes;
  if (oneColour) return resend <= jump;  // the change at next is the same either way
  for (int c = from, attr = before; c <= next; attr = cells[c++].attr)
    if (cells[c].attr != attr) resend += ChangeOf(d, attr, cells[c].attr).Size();
  if (cells[next].attr != before) jump += ChangeOf(d, before, cells[next].attr).Size();
  return resend <= jump;
}

void WriteOut(Term& t) {
  size_t at = 0;
  while (at < t.frame.size) {
    ssize_t w = write(ttyOut, t.frame.bytes.get() + at, t.frame.size - at);
    if (w > 0) {
      at += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{ttyOut, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      break;  // the terminal is gone: the program hears of it from the input side
    }
  }
  t.frame.size = 0;
}

// The first column from c on, below end, where the rows differ; end where none does. Four
// cells are compared at a time.
int NextChange(const VioCell* now, const VioCell* was, int c, int end) {
  for (; c + 4 <= end; c += 4) {
    uint64_t a, b;
    std::memcpy(&a, now + c, sizeof a);
    std::memcpy(&b, was + c, sizeof b);
    if (uint64_t x = a ^ b) {
      int bit =
          std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x);
      return c + bit / 16;
    }
  }
  for (; c < end; ++c)
    if (!(now[c] == was[c])) return c;
  return end;
}

// The cells that differ from what the terminal shows, in runs; a gap of a few equal cells is
// sent again rather than jumped over where that takes no more bytes. A row that is the same
// as shown is passed over whole.
void DirectFrame(Term& t, const VioScreen& s) {
  static_assert(sizeof(VioCell) == 2, "rows are compared as bytes");
  constexpr int kGap = 4;
  const int cols = s.cols;
  t.frame.size = 0;
  t.direct.cursorRow = -1;  // wherever ncurses or the last frame left it
  t.direct.attr = -1;
  for (int r = 0; r < s.rows; ++r) {
    const VioCell* now = &s.cells[static_cast<size_t>(r) * cols];
    VioCell* was = &t.shown[static_cast<size_t>(r) * cols];
    if (std::memcmp(now, was, static_cast<size_t>(cols) * sizeof(VioCell)) == 0) continue;
    int lastCol = (r == s.rows - 1 && !t.direct.safeCorner) ? cols - 1 : cols;
    for (int c = NextChange(now, was, 0, lastCol); c < lastCol;
         c = NextChange(now, was, c, lastCol)) {
      int end = c + 1;  // one past the run's last changed cell
      for (;;) {
        int window = std::min(lastCol, end + kGap + 1);  // a few equal cells, then a change
        int next = NextChange(now, was, end, window);
        if (next == window || !ResendCheaper(t, now, end, next)) break;
        end = next + 1;
      }
      MoveTo(t, r, c);
      PutCells(t, now, c, end);
      std::memcpy(was + c, now + c, static_cast<size_t>(end - c) * sizeof(VioCell));
      c = end;
      // At the right edge the cursor waits to wrap: where it is, is not known.
      t.direct.cursorCol = c < cols ? c : -1;
      if (c >= cols) t.direct.cursorRow = -1;
    }
  }
  if (t.direct.attr >= 0) t.frame.Append(t.direct.normal);
  if (!CursorHidden()) MoveTo(t, s.cursorRow, s.cursorCol);
  WriteOut(t);
}

void DrawTooSmall(Term& t) {
  vidattr(A_NORMAL);
  clearok(curscr, TRUE);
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
  t.cursorVisibility = 0;
}

bool CursorHidden() {
  const VioScreen& s = vioScreen;
  return !s.cursorVisible || (s.cursorShape & 0x2000) || s.cursorCol < 0 || s.cursorRow < 0 ||
         s.cursorCol >= s.cols || s.cursorRow >= s.rows;
}

// The cursor's shape (and, for ncurses' frames, its place; a direct frame sends the place
// with its cells). ncurses is told only of a change: a frame under traffic keeps the shape.
void ShowCursor(Term& t, bool viaCurses) {
  const VioScreen& s = vioScreen;
  bool block = ((s.cursorShape >> 8) & 0x1F) <= 2 && (s.cursorShape & 0x1F) >= 5;
  int visibility = CursorHidden() ? 0 : block ? 2 : 1;
  if (visibility > 0 && viaCurses) move(s.cursorRow, s.cursorCol);
  if (visibility == t.cursorVisibility) return;
  t.cursorVisibility = visibility;
  if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
}

// Everything anew, through ncurses: the first frame, a new size or mode, after the message of
// a small terminal. ncurses is told that the screen is garbled, since the direct frames
// changed it behind its back.
void FullFrame(Term& t, const VioScreen& s) {
  vidattr(A_NORMAL);
  clearok(curscr, TRUE);
  erase();
  t.shown = s.cells;
  t.shownCols = s.cols;
  t.shownRows = s.rows;
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c) {
      VioCell cell = s.cells[static_cast<size_t>(r) * s.cols + c];
      wchar_t w[2] = {t.glyphs[cell.ch], 0};
      cchar_t cc;
      setcchar(&cc, w, t.attrs[cell.attr], t.pairs[cell.attr], nullptr);
      mvadd_wch(r, c, &cc);  // the bottom-right cell reports ERR but is written
    }
  ShowCursor(t, true);
  wnoutrefresh(stdscr);
  doupdate();
  t.direct.cursorRow = -1;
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
    wnoutrefresh(stdscr);
    doupdate();
  } else {
    bool all = t.tooSmall || t.repaint || s.cols != t.shownCols || s.rows != t.shownRows;
    t.tooSmall = false;
    if (all) {
      FullFrame(t, s);
    } else {
      DirectFrame(t, s);
      ShowCursor(t, false);
    }
  }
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
