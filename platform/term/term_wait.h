// Waits: the terminal as the kit's key source. Every wait sends a due frame first, then
// sleeps on the terminal, the resize pipe (SIGWINCH) and the interrupt fds; a resize is
// taken in whichever wait or poll sees it first. The fds stay in one epoll set between
// waits: a wait under traffic (a frame's pause) then costs no look at each of them.
#pragma once

#include "platform/kit/kbd.h"
#include "platform/term/term_state.h"

namespace term_detail {

// Reads the pipe empty; whether it held anything.
bool DrainPipe(int fd);

// The waits' epoll set, made at open with the resize pipe and the terminal; 0 or an errno
// value. The interrupt fds join it as they are set; closing drops it.
int OpenWaitSet(Term& t);
void SetInterruptFds(Term& t, const int* fds, int count);
void CloseWaitSet(Term& t);

enum class WaitEnd { kKey, kExtra, kInterrupt, kTimeout };

// The one wait: renders (due frames), then waits on the terminal, the resize pipe, the extra
// fd and the interrupt fds until one of them has something or the time is up.
WaitEnd WaitFor(Term& t, int timeout_ms, int extraFd);

class TermSource : public KbdSource {
 public:
  bool Poll(uint16_t* key) override;
  bool Wait(int timeout_ms, int extraFd) override;
  bool WaitModal(int timeout_ms) override;
  void Sleep(int ms) override;
};

extern TermSource source;

}  // namespace term_detail
