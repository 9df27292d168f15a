#include "platform/kit/kbd_script.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Esc keys handed out after the script ran out before a loop counts as never ending.
constexpr int kMaxEscapesAfterOverrun = 1000;
}  // namespace

KbdScript::KbdScript() : previous_(KbdGetSource()) {
  KbdReset();
  KbdSetSource(this);
}

KbdScript::~KbdScript() {
  KbdSetSource(previous_);
  KbdReset();
}

KbdScript& KbdScript::Push(uint16_t key) {
  steps_.push_back({key, nullptr});
  return *this;
}

KbdScript& KbdScript::Push(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) Push(k);
  return *this;
}

KbdScript& KbdScript::Type(const char* text) {
  for (; *text; ++text) Push(static_cast<uint8_t>(*text));
  return *this;
}

KbdScript& KbdScript::Then(std::function<void()> step) {
  steps_.push_back({0, std::move(step)});
  return *this;
}

int KbdScript::remaining() const {
  int n = 0;
  for (const auto& s : steps_) n += s.run ? 0 : 1;
  return n;
}

void KbdScript::RunSteps() {
  while (!steps_.empty() && steps_.front().run) {
    auto run = std::move(steps_.front().run);
    steps_.pop_front();
    run();
  }
}

bool KbdScript::Poll(uint16_t* key) {
  RunSteps();
  if (steps_.empty()) return false;
  *key = steps_.front().key;
  steps_.pop_front();
  return true;
}

bool KbdScript::Wait(int, int) {
  RunSteps();
  return !steps_.empty();
}

bool KbdScript::WaitModal(int) {
  RunSteps();
  if (!steps_.empty()) return true;
  overrun_ = true;
  if (++escapesGiven_ > kMaxEscapesAfterOverrun) {
    std::fprintf(stderr,
                 "KbdScript: the key script ran out and the code under test keeps waiting "
                 "for keys after %d Esc keys\n",
                 kMaxEscapesAfterOverrun);
    std::abort();
  }
  steps_.push_back({KBD_ESC, nullptr});
  return true;
}

void KbdScript::Sleep(int ms) {
  sleptMs_ += ms;
  ++sleeps_;
}
