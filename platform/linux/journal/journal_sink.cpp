#include "platform/linux/journal/journal_sink.h"

#include <sys/timerfd.h>

#include <algorithm>
#include <string>

#include "platform/linux/journal/journal_config.h"
#include "platform/linux/machine/linux_board.h"

void JnlSink::Take(int com, const LineChar* events, size_t n) {
  int i = com == 2 ? 1 : 0;
  if (loss_[i].count && !PutLoss(i)) {
    Drop(i, events[0].ns, n);
    return;
  }
  size_t k = std::min(n, queue_.Room(false, n));
  for (size_t j = 0; j < k; ++j)
    queue_.Put({events[j].ns, 0, static_cast<uint8_t>(events[j].event), static_cast<uint8_t>(com),
                events[j].byte, 0});
  if (k < n) Drop(i, events[k].ns, n - k);
  Published();
}

// The loss goes in once there is room again for more than a few events, so that a queue at
// its edge does not make a mark per run.
bool JnlSink::PutLoss(int i) {
  size_t back = queue_.Capacity() / 16;
  if (queue_.Room(false, back) < back) return false;
  Loss& l = loss_[i];
  while (l.count > 0) {
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(l.count, UINT32_MAX));
    queue_.Put({l.firstNs, part, JNL_Q_LOST, static_cast<uint8_t>(i + 1), 0, 0});
    l.count -= part;
  }
  return true;
}

void JnlSink::Drop(int i, uint64_t ns, size_t n) {
  Loss& l = loss_[i];
  if (l.count == 0) l.firstNs = ns;
  l.count += n;
  dropped_[i].fetch_add(n, std::memory_order_relaxed);
}

void JnlSink::LineSet(int com, uint16_t divisor, uint8_t lcr, bool byApplication, uint64_t ns,
                      uint32_t baud) {
  if (baud == 0) baud = JnlLineOfUart(divisor, lcr).baud;
  PutMark({ns, baud, JNL_Q_LINE, static_cast<uint8_t>(com), lcr,
           static_cast<uint8_t>(byApplication ? 1 : 0)});
}

void JnlSink::LeftOut(int com, uint64_t count, uint64_t ns) {
  while (count > 0) {
    uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
    PutMark({ns, part, JNL_Q_LEFT_OUT, static_cast<uint8_t>(com), 0, 0});
    count -= part;
  }
}

void JnlSink::AtSlot(JnlNote note, uint16_t slot) {
  board_.Disable();
  PutMark({board_.SlotNs(slot), 0, JNL_Q_NOTE, 0, static_cast<uint8_t>(note), 0});
  board_.Enable();
}

void JnlSink::FromNow(JnlNote note) {
  board_.Disable();
  PutMark({board_.ClockNs(), 0, JNL_Q_NOTE, 0, static_cast<uint8_t>(note), 0});
  board_.Enable();
}

uint64_t JnlSink::NowNs() {
  return board_.ClockNs();
}

bool JnlSink::Note(std::string_view text, uint64_t ns) {
  std::string copy(text);  // made before the CPU lock, which delivery waits for
  board_.Disable();
  uint32_t number = 0;
  bool taken = queue_.Room(true, 1) > 0 && notes_.Put(std::move(copy), &number);
  if (taken) {
    queue_.Put({ns ? ns : board_.ClockNs(), number, JNL_Q_NOTE, 0, JNL_Q_TEXT, 0});
    Published();
  }
  board_.Enable();
  if (!taken) notesLost_.fetch_add(1, std::memory_order_relaxed);
  return taken;
}

void JnlSink::PutMark(const JnlQueued& item) {
  if (queue_.Room(true, 1) == 0) {
    marksLost_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  queue_.Put(item);
  Published();
}

void JnlSink::Through(uint64_t ns) {
  through_.store(ns, std::memory_order_release);
  if (throughWanted_.load(std::memory_order_relaxed) && throughWanted_.exchange(false))
    wake_.Signal();
}

bool JnlSink::WakeAfterNextItem(int timerFd, uint64_t delayNs) {
  itemTimerFd_.store(timerFd, std::memory_order_relaxed);
  itemDelayNs_.store(delayNs, std::memory_order_relaxed);
  itemWanted_.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (queue_.Available() == 0) return false;
  itemWanted_.store(false, std::memory_order_relaxed);
  return true;
}

void JnlSink::Published() {
  bool half = queue_.Publish();
  // The item is published before the look at the flag (the writer's half is WakeAfterNextItem).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool wanted = itemWanted_.load(std::memory_order_relaxed) && itemWanted_.exchange(false);
  if (wanted && !ArmItemTimer()) half = true;
  if (half) wake_.Signal();
}

// The writer's timer, the delay after now: never earlier than the item's message could end,
// as its first event was stamped before now. False where it has none: the wake-up fd then.
bool JnlSink::ArmItemTimer() {
  int fd = itemTimerFd_.load(std::memory_order_relaxed);
  uint64_t delay = itemDelayNs_.load(std::memory_order_relaxed);
  if (fd < 0 || delay == 0) return false;
  itimerspec t{};
  t.it_value.tv_sec = static_cast<time_t>(delay / 1000000000u);
  t.it_value.tv_nsec = static_cast<long>(delay % 1000000000u);
  return timerfd_settime(fd, 0, &t, nullptr) == 0;
}
