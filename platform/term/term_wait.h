// Waits: the terminal as the kit's key source. Every wait sends a due frame first, then
// sleeps on the terminal, the resize pipe (SIGWINCH) and the interrupt fds; a resize is
// taken in whichever wait or poll sees it first.
#pragma once

#include "platform/kit/kbd.h"
#include "platform/term/term_state.h"

namespace term_detail {

// Reads the pipe empty; whether it held anything.
bool DrainPipe(int fd);

enum class WaitEnd { kKey, kExtra, kInterrupt, kTimeout };

// The one wait: renders (due frames), then polls the terminal, the resize pipe, the extra
// fd and the interrupt fds until one of them has something or the time is up.
WaitEnd WaitFor(Term& t, int timeout_ms, int extraFd, bool withInterrupts);

class TermSource : public KbdSource {
 public:
  bool Poll(uint16_t* key) override;
  bool Wait(int timeout_ms, int extraFd) override;
  bool WaitModal(int timeout_ms) override;
  void Sleep(int ms) override;
};

extern TermSource source;

}  // namespace term_detail
