// What a crash handler puts back, in a fixed number of slots prepared beforehand: a port's
// termios and modem lines, a driver's low-latency settings, a link to remove. The owner
// claims a slot, fills it and arms it; whoever disarms an armed slot first (the owner on its
// normal path, or the handler) does the putting back, so it happens once. The slots are
// static and their flags lock-free atomics: safe to walk in a signal handler. More owners than
// slots are put back on the normal paths only.
#pragma once

#include <atomic>

template <class T, int N>
class CrashSlots {
 public:
  // A free slot for the caller, or -1 when every one is taken.
  int Claim() {
    for (int i = 0; i < N; ++i) {
      bool expected = false;
      if (slots_[i].used.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
  }
  // The slot's content: the owner writes it while the slot is not armed.
  T& operator[](int i) { return slots_[i].value; }
  // Publishes the content (written before this) to the handler.
  void Arm(int i) { slots_[i].armed.store(true, std::memory_order_release); }
  // Takes an armed slot back: true when its content is still to be put back (no handler did).
  bool Disarm(int i) { return slots_[i].armed.exchange(false, std::memory_order_acq_rel); }
  // Disarms the slot and frees it for another owner; true as Disarm.
  bool Release(int i) {
    bool due = Disarm(i);
    slots_[i].used.store(false, std::memory_order_release);
    return due;
  }
  // The crash handler: putBack(content) for every armed slot, each once.
  template <class F>
  void PutBackAll(F&& putBack) {
    for (Slot& s : slots_)
      if (s.armed.exchange(false, std::memory_order_acq_rel)) putBack(s.value);
  }

 private:
  struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> armed{false};
    T value{};
  };
  static_assert(std::atomic<bool>::is_always_lock_free);
  Slot slots_[N];
};
