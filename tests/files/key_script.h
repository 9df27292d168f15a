// Keys for the console-read loops, handed out in order; before each key is handed out the
// test may look at the screen (the modal windows are open then).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/kit/kbd.h"

class KeyScript : public KbdSource {
 public:
  KeyScript() { previous_ = KbdGetSource(), KbdSetSource(this); }
  ~KeyScript() override { KbdSetSource(previous_); }

  void Type(const std::string& text) {
    for (unsigned char c : text) keys_.push_back(c);
  }
  void Keys(std::initializer_list<uint16_t> keys) { keys_.insert(keys_.end(), keys); }
  // Called with the number of keys handed out so far, before the next one goes.
  void OnKey(std::function<void(int)> look) { look_ = std::move(look); }
  size_t Left() const { return keys_.size(); }
  int Taken() const { return taken_; }

  bool Poll(uint16_t* key) override {
    if (keys_.empty()) return false;
    if (look_) look_(taken_);
    *key = keys_.front();
    keys_.pop_front();
    ++taken_;
    return true;
  }
  bool Wait(int, int) override { return !keys_.empty(); }

 private:
  KbdSource* previous_ = nullptr;
  std::deque<uint16_t> keys_;
  std::function<void(int)> look_;
  int taken_ = 0;
};
