// ncursesw renderer and key source of the kit. See term.h for the principles.
#include "platform/term/term.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/vio.h"
#include "platform/term/key_decoder.h"

namespace {

constexpr uint64_t kFrameNs = 1000000000ull / 60;
constexpr uint64_t kInputCheckNs = 1000000;  // Poll looks at the terminal once a millisecond
constexpr int kEscDelayMs = 25;

uint64_t ClockNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t NowNs() {
  return ClockNs(CLOCK_MONOTONIC);
}

// Poll runs in every busy pass of the main loop, where the fine clock would cost as much as
// the rest of the pass; the coarse one (steps of a few ms, never ahead of the fine one) is
// enough to tell whether input is worth a look or a frame may be due.
uint64_t CoarseNs() {
  return ClockNs(CLOCK_MONOTONIC_COARSE);
}

// --- state kept for the signal handlers: plain data only ---
int ttyIn = -1, ttyOut = -1;
termios savedMode;
char resetSeq[256];
int resetLen = 0;
std::atomic<int> emergencyArmed{0};
int winchPipe[2] = {-1, -1};
volatile sig_atomic_t winchSeen = 0;

void OnWinch(int) {
  int saved = errno;
  winchSeen = 1;
  char b = 1;
  ssize_t n = write(winchPipe[1], &b, 1);
  (void)n;
  errno = saved;
}

// A handler that is never called: while it is installed, ncurses leaves the signal alone.
void Placeholder(int) {}

// --- the terminal ---
enum class ColourMode { kMono, kEight, kSixteen };

struct Term {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  bool utf8 = true;
  ColourMode colours = ColourMode::kMono;
  bool blinkAttr = false;   // the terminal can blink
  bool brightBack = false;  // pairs for bright backgrounds exist (blink shown that way)
  attr_t attrs[256];
  short pairs[256];
  wchar_t glyphs[256];
  TermKeyDecoder decoder;
  std::deque<uint16_t> keys;
  std::vector<VioCell> shown;  // what the terminal shows, for the diff
  int shownCols = 0, shownRows = 0;
  bool tooSmall = false;
  bool repaint = true;
  uint32_t shownGeneration = 0;
  uint64_t lastFrameNs = 0;
  uint64_t lastInputNs = 0;
  bool lost = false;
  int cols = 0, rows = 0;
  int interruptFds[4];
  int interruptCount = 0;
  unsigned long frames = 0;
  struct sigaction oldWinch;
  std::string error;
};

Term* active = nullptr;
std::string lastError;

// PC colour number (bits: blue 1, green 2, red 4) to a curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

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

// Without a UTF-8 locale only ASCII can be shown: frames become + - |, the rest '?'.
wchar_t AsciiGlyph(int b) {
  if (b >= 0x20 && b < 0x7F) return static_cast<wchar_t>(b);
  if (b == 0) return L' ';
  char32_t cp = kCp437ToUnicode[b];
  if (cp >= 0x2500 && cp <= 0x257F) {
    if (cp == 0x2500 || cp == 0x2550) return L'-';
    if (cp == 0x2502 || cp == 0x2551) return L'|';
    return L'+';
  }
  return L'?';
}

void SetUpGlyphs(Term& t) {
  for (int b = 0; b < 256; ++b)
    t.glyphs[b] = t.utf8 ? static_cast<wchar_t>(kCp437ToUnicode[b]) : AsciiGlyph(b);
}

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

void ChooseLocale(Term& t) {
  std::setlocale(LC_ALL, "");
  if (!Utf8Locale())
    for (const char* l : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (std::setlocale(LC_CTYPE, l) && Utf8Locale()) break;
  t.utf8 = Utf8Locale();
}

// Key sequences that terminfo entries often lack (screen-256color knows no modified
// function keys; TERM=xterm-256color inside tmux gets tmux's Home and End).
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
  auto define = [](const char* seq, int key) {
    if (key_defined(seq) == 0) define_key(seq, key);
  };
  for (const Seq& s : kPlain) define(s.seq, s.key);
  // Modified F1..F12 in the xterm form: modifier 2 Shift, 3 Alt, 5 Ctrl.
  const struct {
    char mod;
    int base;
  } mods[] = {{'2', 12}, {'3', 48}, {'5', 24}};
  for (const auto& m : mods)
    for (int n = 1; n <= 12; ++n) {
      std::string seq = "\033[";
      const char* tail = kFnTail[n - 1];
      if (n <= 4)
        seq += std::string("1;") + m.mod + tail;
      else
        seq += std::string(tail) + m.mod + "~";
      define(seq.c_str(), KEY_F(m.base + n));
    }
}

void BuildResetString() {
  resetLen = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    char* s = tigetstr(const_cast<char*>(cap));
    if (!s || s == reinterpret_cast<char*>(-1)) continue;
    size_t n = std::strlen(s);
    if (resetLen + n >= sizeof resetSeq) break;
    std::memcpy(resetSeq + resetLen, s, n);
    resetLen += static_cast<int>(n);
  }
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

bool DrainPipe(int fd) {
  char buf[64];
  bool any = false;
  while (read(fd, buf, sizeof buf) > 0) any = true;
  return any;
}

void ReadInput(Term& t) {
  if (t.lost) return;
  wint_t ch;
  uint16_t out[2];
  for (;;) {
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) break;
    int n;
    if (r == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) continue;
      n = t.decoder.Feed({true, static_cast<uint32_t>(ch)}, out);
    } else {
      n = t.decoder.Feed({false, static_cast<uint32_t>(ch)}, out);
    }
    for (int i = 0; i < n; ++i) t.keys.push_back(out[i]);
  }
  // get_wch has already waited the escape delay for the rest of a sequence.
  int n = t.decoder.Flush(out);
  for (int i = 0; i < n; ++i) t.keys.push_back(out[i]);
  if (t.tooSmall) t.keys.clear();
}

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
    for (int r = 0; r < s.rows; ++r)
      for (int c = 0; c < s.cols; ++c) {
        size_t i = static_cast<size_t>(r) * s.cols + c;
        VioCell cell = s.cells[i];
        if (!all && cell == t.shown[i]) continue;
        t.shown[i] = cell;
        wchar_t w[2] = {t.glyphs[cell.ch], 0};
        cchar_t cc;
        setcchar(&cc, w, t.attrs[cell.attr], t.pairs[cell.attr], nullptr);
        mvadd_wch(r, c, &cc);  // the bottom-right cell reports ERR but is written
      }
    ShowCursor();
  }
  wnoutrefresh(stdscr);
  doupdate();
  t.repaint = false;
  t.shownGeneration = s.generation;
  t.lastFrameNs = NowNs();
  ++t.frames;
}

void Frame(Term& t, bool force) {
  Frame(t, force, NowNs());
}

bool Dirty(const Term& t) {
  bool small = vioScreen.cols > t.cols || vioScreen.rows > t.rows;
  return t.repaint || vioScreen.generation != t.shownGeneration || small != t.tooSmall;
}

enum class WaitEnd { kKey, kExtra, kInterrupt, kTimeout };

// The one wait: renders (due frames), then polls the terminal, the resize pipe, the extra
// fd and the interrupt fds until one of them has something or the time is up.
WaitEnd WaitFor(Term& t, int timeout_ms, int extraFd, bool withInterrupts) {
  uint64_t start = NowNs();
  for (;;) {
    ReadInput(t);
    if (!t.keys.empty()) return WaitEnd::kKey;
    uint64_t now = NowNs();
    if (Dirty(t) && now - t.lastFrameNs >= kFrameNs) Frame(t, true);
    int wait = -1;
    if (timeout_ms >= 0) {
      uint64_t passed = (now - start) / 1000000;
      if (passed >= static_cast<uint64_t>(timeout_ms)) return WaitEnd::kTimeout;
      wait = timeout_ms - static_cast<int>(passed);
    }
    if (Dirty(t)) {
      int due = static_cast<int>((kFrameNs - (now - t.lastFrameNs)) / 1000000) + 1;
      if (wait < 0 || due < wait) wait = due;
    }
    pollfd fds[8];
    int n = 0;
    int ttySlot = -1, extraSlot = -1, firstInterrupt;
    fds[n++] = {winchPipe[0], POLLIN, 0};
    if (!t.lost) {
      ttySlot = n;
      fds[n++] = {ttyIn, POLLIN, 0};
    }
    if (extraFd >= 0) {
      extraSlot = n;
      fds[n++] = {extraFd, POLLIN, 0};
    }
    firstInterrupt = n;
    if (withInterrupts)
      for (int i = 0; i < t.interruptCount; ++i) fds[n++] = {t.interruptFds[i], POLLIN, 0};
    int r = poll(fds, static_cast<nfds_t>(n), wait);
    if (r < 0 && errno != EINTR) return WaitEnd::kTimeout;
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      winchSeen = 0;
      DrainPipe(winchPipe[0]);
      QueryTerminalSize(t);
    }
    if (ttySlot >= 0 && (fds[ttySlot].revents & (POLLHUP | POLLERR | POLLNVAL))) t.lost = true;
    if (extraSlot >= 0 && fds[extraSlot].revents) return WaitEnd::kExtra;
    for (int i = firstInterrupt; i < n; ++i)
      if (fds[i].revents) return WaitEnd::kInterrupt;
  }
}

class TermSource : public KbdSource {
 public:
  bool Poll(uint16_t* key) override {
    if (!active) return false;
    Term& t = *active;
    uint64_t now = CoarseNs();  // lastInputNs is kept on this clock alone
    if (t.keys.empty() && now - t.lastInputNs >= kInputCheckNs) {
      t.lastInputNs = now;
      if (winchSeen) {
        winchSeen = 0;
        DrainPipe(winchPipe[0]);
        QueryTerminalSize(t);
      }
      ReadInput(t);
    }
    Frame(t, false, now);
    if (t.keys.empty()) return false;
    *key = t.keys.front();
    t.keys.pop_front();
    return true;
  }

  bool Wait(int timeout_ms, int extraFd) override {
    if (!active) return false;
    return WaitFor(*active, timeout_ms, extraFd, true) == WaitEnd::kKey;
  }

  bool WaitModal(int timeout_ms) override {
    if (!active) return false;
    Term& t = *active;
    WaitEnd end = t.lost ? WaitEnd::kInterrupt : WaitFor(t, timeout_ms, -1, true);
    if (end == WaitEnd::kInterrupt) t.keys.push_back(KBD_ESC);  // unwind to the main loop
    return !t.keys.empty();
  }

  void Sleep(int ms) override {
    if (!active) return KbdSource::Sleep(ms);
    Term& t = *active;
    Frame(t, true);
    uint64_t end = NowNs() + static_cast<uint64_t>(ms) * 1000000;
    for (uint64_t now; (now = NowNs()) < end;) {
      pollfd fd = {winchPipe[0], POLLIN, 0};
      int left = static_cast<int>((end - now + 999999) / 1000000);
      if (poll(&fd, 1, left) > 0 && DrainPipe(winchPipe[0])) {
        winchSeen = 0;
        QueryTerminalSize(t);
        Frame(t, true);
      }
    }
  }
};

TermSource source;

int Fail(int err, const char* what) {
  lastError = what;
  if (err) {
    lastError += ": ";
    lastError += std::strerror(err);
  }
  return err ? err : EINVAL;
}

}  // namespace

int TermOpen(const TermOptions* options) {
  if (active) return 0;
  TermOptions opts = options ? *options : TermOptions{};
  int in = opts.inFd >= 0 ? opts.inFd : STDIN_FILENO;
  int out = opts.outFd >= 0 ? opts.outFd : STDOUT_FILENO;
  if (!isatty(in) || !isatty(out)) return Fail(ENOTTY, "Ein- und Ausgabe sind kein Terminal");
  auto t = std::make_unique<Term>();
  ChooseLocale(*t);
  if (tcgetattr(in, &savedMode) != 0) return Fail(errno, "Terminal-Modus nicht lesbar");
  ttyIn = in;
  ttyOut = out;

  if (pipe2(winchPipe, O_NONBLOCK | O_CLOEXEC) != 0) return Fail(errno, "pipe");
  struct sigaction winch {};
  winch.sa_handler = OnWinch;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, &t->oldWinch);

  // ncurses installs its SIGINT/SIGTERM handlers only over the default action; keep it off.
  struct sigaction placeholder {
  }, oldInt, oldTerm;
  placeholder.sa_handler = Placeholder;
  sigemptyset(&placeholder.sa_mask);
  sigaction(SIGINT, &placeholder, &oldInt);
  sigaction(SIGTERM, &placeholder, &oldTerm);

  t->in = fdopen(dup(in), "r");
  t->out = fdopen(dup(out), "w");
  if (t->in && t->out) t->screen = newterm(opts.termType, t->out, t->in);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!t->screen) {
    if (t->in) fclose(t->in);
    if (t->out) fclose(t->out);
    sigaction(SIGWINCH, &t->oldWinch, nullptr);
    close(winchPipe[0]);
    close(winchPipe[1]);
    winchPipe[0] = winchPipe[1] = -1;
    return Fail(0, "Terminal-Typ unbekannt (TERM)");
  }
  set_term(t->screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  const char* type = opts.termType ? opts.termType : std::getenv("TERM");
  t->decoder = TermKeyDecoder(TermProfileFor(type));
  DefineMissingKeys();
  SetUpColours(*t);
  SetUpGlyphs(*t);
  BuildResetString();
  emergencyArmed = 1;
  active = t.release();
  QueryTerminalSize(*active);
  KbdSetSource(&source);
  return 0;
}

const char* TermError() {
  return lastError.c_str();
}
bool TermIsOpen() {
  return active != nullptr;
}

void TermClose(bool terminalGone) {
  if (!active) return;
  if (KbdGetSource() == &source) KbdSetSource(nullptr);
  emergencyArmed = 0;
  if (!terminalGone) {
    curs_set(1);
    endwin();
    delscreen(active->screen);
    fclose(active->in);
    fclose(active->out);
    tcsetattr(ttyIn, TCSANOW, &savedMode);
  }
  sigaction(SIGWINCH, &active->oldWinch, nullptr);
  close(winchPipe[0]);
  close(winchPipe[1]);
  winchPipe[0] = winchPipe[1] = -1;
  delete active;
  active = nullptr;
}

void TermRender(bool force) {
  if (active) Frame(*active, force);
}

void TermSize(int* cols, int* rows) {
  if (cols) *cols = active ? active->cols : 0;
  if (rows) *rows = active ? active->rows : 0;
}

void TermSetInterruptFds(const int* fds, int count) {
  if (!active) return;
  active->interruptCount = 0;
  for (int i = 0; i < count && i < 4; ++i) active->interruptFds[active->interruptCount++] = fds[i];
}

bool TermLost() {
  return active && active->lost;
}

void TermEmergencyRestore() {
  if (emergencyArmed.exchange(0) != 1) return;
  if (resetLen > 0) {
    ssize_t n = write(ttyOut, resetSeq, static_cast<size_t>(resetLen));
    (void)n;
  }
  tcsetattr(ttyIn, TCSANOW, &savedMode);
}

unsigned long TermFrames() {
  return active ? active->frames : 0;
}
