// The kit's key source: where keys come from (the terminal in the program, a script in
// tests) and how the kit waits on it. Its own small module, so that the keyboard (kbd) and
// the waits of the utilities (UtlWarten) both reach it without reaching each other.
#pragma once

#include <cstdint>

class KbdSource {
 public:
  virtual ~KbdSource() = default;
  // Next key code without waiting; false when none is pending.
  virtual bool Poll(uint16_t* key) = 0;
  // Waits until a key is pending, extraFd (if >= 0) is readable, or timeout_ms passed
  // (-1: no timeout). Renders the screen before waiting. True when a key is pending. A
  // source may keep watching extraFd between waits (the main loop passes the same fd each
  // frame), so the fd stays open until a wait has been given another one or none.
  virtual bool Wait(int timeout_ms, int extraFd) = 0;
  // The wait of a modal loop (menu, dialog, help window) for its next key; -1: no timeout.
  // True when a key is pending. The terminal renders first and may hand back Esc to unwind
  // the modal loops (a termination signal is pending); a script that has run out gives Esc.
  virtual bool WaitModal(int timeout_ms) { return Wait(timeout_ms, -1); }
  // The pause of UtlWarten. The terminal renders first; a script does not sleep.
  virtual void Sleep(int ms);
};

// The source in use (nullptr: none, no key ever comes).
void KbdSetSource(KbdSource* source);
KbdSource* KbdGetSource();
