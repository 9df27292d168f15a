// ncursesw renderer and key source of the kit: opening and closing the terminal, its
// signals and the emergency restore. See term.h for the principles; the parts live in
// term_locale, term_colour, term_keys, term_frame and term_wait.
#include "platform/term/term.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kit/kbd.h"
#include "platform/term/term_colour.h"
#include "platform/term/term_frame.h"
#include "platform/term/term_keys.h"
#include "platform/term/term_locale.h"
#include "platform/term/term_state.h"
#include "platform/term/term_wait.h"

namespace term_detail {

int ttyIn = -1, ttyOut = -1;
termios savedMode;
termios savedOutMode;
char resetSeq[256];
int resetLen = 0;
std::atomic<int> emergencyArmed{0};
int winchPipe[2] = {-1, -1};
volatile sig_atomic_t winchSeen = 0;

Term* active = nullptr;

}  // namespace term_detail

using namespace term_detail;

namespace {

constexpr int kEscDelayMs = 25;

std::string lastError;

void OnWinch(int) {
  int saved = errno;
  winchSeen = 1;
  char b = 1;
  ssize_t n = write(winchPipe[1], &b, 1);
  (void)n;
  errno = saved;
}

// Output processing off: the frames are cursor-addressed, and the one translation that would
// change them (ONLCR) is already off in ncurses' mode, so the kernel need not look at every
// byte of a frame. ncurses keeps this as the program's mode; its shell mode is the one found.
void RawOutput() {
  termios mode;
  if (tcgetattr(ttyOut, &mode) != 0 || !(mode.c_oflag & OPOST)) return;
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(ttyOut, TCSANOW, &mode) == 0) def_prog_mode();
}

// The modes found at open, on the input and (where it is another terminal) the output.
void RestoreModes() {
  tcsetattr(ttyOut, TCSANOW, &savedOutMode);
  tcsetattr(ttyIn, TCSANOW, &savedMode);
}

// A handler that is never called: while it is installed, ncurses leaves the signal alone.
void Placeholder(int) {}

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

// A stream of its own on a copy of fd for curses, which closes it. The copy is
// close-on-exec, so commands the program starts (the printer) never hold the terminal.
FILE* StreamOn(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  FILE* f = fdopen(copy, mode);
  if (!f) close(copy);
  return f;
}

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
  if (tcgetattr(in, &savedMode) != 0 || tcgetattr(out, &savedOutMode) != 0)
    return Fail(errno, "Terminal-Modus nicht lesbar");
  ttyIn = in;
  ttyOut = out;

  if (pipe2(winchPipe, O_NONBLOCK | O_CLOEXEC) != 0) return Fail(errno, "pipe");
  if (int e = OpenWaitSet(*t)) {
    close(winchPipe[0]);
    close(winchPipe[1]);
    winchPipe[0] = winchPipe[1] = -1;
    return Fail(e, "epoll");
  }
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

  t->in = StreamOn(in, "r");
  t->out = t->in ? StreamOn(out, "w") : nullptr;
  int streamError = t->out ? 0 : errno;
  if (t->out) t->screen = newterm(opts.termType, t->out, t->in);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!t->screen) {
    if (t->in) fclose(t->in);
    if (t->out) fclose(t->out);
    sigaction(SIGWINCH, &t->oldWinch, nullptr);
    CloseWaitSet(*t);
    close(winchPipe[0]);
    close(winchPipe[1]);
    winchPipe[0] = winchPipe[1] = -1;
    if (streamError) return Fail(streamError, "Terminal nicht zu öffnen");
    return Fail(0, "Terminal-Typ unbekannt (TERM)");
  }
  set_term(t->screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // No look for typed keys in the middle of a frame: it would flush the output every line,
  // a write each, and keys are read between frames anyway.
  typeahead(-1);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  RawOutput();
  const char* type = opts.termType ? opts.termType : std::getenv("TERM");
  t->decoder = TermKeyDecoder(TermProfileFor(type));
  DefineMissingKeys();
  SetUpColours(*t);
  SetUpGlyphs(*t);
  SetUpDirectFrames(*t);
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
    RestoreModes();
  }
  sigaction(SIGWINCH, &active->oldWinch, nullptr);
  CloseWaitSet(*active);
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
  if (active) SetInterruptFds(*active, fds, count);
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
  RestoreModes();
}

unsigned long TermFrames() {
  return active ? active->frames : 0;
}
