// A scripted key source for tests. Keys pushed in advance come out in order; a step pushed
// with Then() runs when the keys before it have been taken, so a test can look at the screen
// while a modal window waits. When a modal loop waits for a key after the script has run
// out, the script hands it Esc and marks itself overrun (nothing ever hangs); a loop that
// still keeps waiting after many such Esc keys aborts the test. UtlWarten does not sleep.
//
//   KbdScript keys;                       // installs itself as the key source
//   keys.Push({KBD_F10, KBD_DOWN}).Then([] { EXPECT_EQ(...); }).Push(KBD_ENTER);
//   MnuEingabe(&ev);  ... EXPECT_FALSE(keys.overrun());
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>

#include "platform/kit/kbd.h"

class KbdScript : public KbdSource {
 public:
  KbdScript();
  ~KbdScript() override;
  KbdScript(const KbdScript&) = delete;
  KbdScript& operator=(const KbdScript&) = delete;

  KbdScript& Push(uint16_t key);
  KbdScript& Push(std::initializer_list<uint16_t> keys);
  // Each byte of a CP437 text as a character key.
  KbdScript& Type(const char* text);
  KbdScript& Then(std::function<void()> step);

  bool overrun() const { return overrun_; }
  // Keys not taken yet.
  int remaining() const;
  // Milliseconds UtlWarten asked for, and how often.
  int sleptMs() const { return sleptMs_; }
  int sleeps() const { return sleeps_; }

  bool Poll(uint16_t* key) override;
  // The idle wait of the main loop: returns at once, true while keys are left.
  bool Wait(int timeout_ms, int extraFd) override;
  bool WaitModal(int timeout_ms) override;
  void Sleep(int ms) override;

 private:
  struct Step {
    uint16_t key = 0;
    std::function<void()> run;
  };
  void RunSteps();

  std::deque<Step> steps_;
  KbdSource* previous_;
  bool overrun_ = false;
  int escapesGiven_ = 0;
  int sleptMs_ = 0;
  int sleeps_ = 0;
};
