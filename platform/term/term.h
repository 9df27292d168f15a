// The terminal under the kit: ncursesw on the alternate screen shows the virtual screen and
// delivers keys. Principles of operation:
//  - TermOpen makes the terminal the kit's key source (KbdSetSource) and reports its size to
//    the kit (VioTerminal). Nothing else in the program touches the terminal.
//  - Vio writes change only the virtual screen; a frame sends the cells that changed since
//    the last frame. Frames come at most every 1/60 s, and always before the program waits
//    (idle wait, modal key wait, UtlWarten), so what the user sees is never older than that.
//  - The kernel's output processing (OPOST) is off while the terminal is open: frames are
//    cursor-addressed and go out byte for byte as they are made.
//  - A terminal smaller than the screen mode shows a centred message instead (keys typed
//    meanwhile are dropped) until it is made large enough (SIGWINCH, handled by the waits).
//  - Signals: TermOpen installs a SIGWINCH handler (a self-pipe the waits watch) and keeps
//    ncurses from taking SIGINT and SIGTERM, so the program's own handling (a signalfd) and
//    its exit handler run. Threads the program starts should block SIGWINCH.
//  - TermEmergencyRestore is for a crash handler: async-signal-safe, it writes the reset
//    string built from terminfo at open (sgr0, cnorm, rmkx, rmcup) and puts back the terminal
//    mode found at open.
//
//   TermOpen(opts)           0, or an errno value with TermError() saying what failed
//   TermClose(gone)          endwin and restore; gone: the terminal hung up, write nothing
//   TermRender(force)        a frame now if one is due (force: even within 1/60 s)
//   TermSize(&cols, &rows)   the terminal's size
//   TermSetInterruptFds      fds (the signalfd) that end idle waits and unwind modal waits
//   TermLost()               the terminal hung up (POLLHUP); the program should end
#pragma once

struct TermOptions {
  const char* termType = nullptr;  // nullptr: $TERM
  int inFd = -1;                   // -1: standard input
  int outFd = -1;                  // -1: standard output
};

int TermOpen(const TermOptions* options = nullptr);
const char* TermError();
void TermClose(bool terminalGone = false);
bool TermIsOpen();

void TermRender(bool force);
void TermSize(int* cols, int* rows);

// Idle waits (KbdWarten) return when one of these fds is readable; a modal wait (a menu,
// dialog or help window waiting for its key) then gets Esc, so that the windows close one by
// one and the main loop sees the fd. The fds are only polled, never read. Up to 4.
void TermSetInterruptFds(const int* fds, int count);
bool TermLost();

// Async-signal-safe: reset string and saved terminal mode; once only.
void TermEmergencyRestore();

// Frames sent so far (for the benchmark and tests).
unsigned long TermFrames();
