// JnlSink: the journal's side of delivery (a DeliverySink beside the UARts) and of the logic
// (the journal seam, platform/journal.h). Everything it hears goes into one bounded queue
// (journal_queue.h) in the order it happened, for the writer thread; it never waits.
//
// - Take copies each delivered event. What the queue has no room for is counted per port,
//   and once there is room again (a sixteenth of the queue) a mark of events lost, with
//   their number and the time of the first of them, goes in before the next events.
// - Through passes the delivered-up-to time on (it closes messages on quiet lines).
// - The writer of a stream may ask to be woken a while after the next item queued (it has
//   nothing open to time: by its own timer, at the earliest time that item's message could
//   end, so that a short message costs it no wake-up of its own) or by the next Through (it
//   asked the machine to look at its ports): once each, never once per run while not asked.
// - LineSet (the board, under the CPU lock) queues the UART's new line with the rate on the
//   wire.
// - LeftOut queues a mark of events the journal has and the store never got.
// - The logic's marks take the CPU lock, the queue's producer side: AtSlot with the machine
//   time the board kept for the ring slot, FromNow with the clock's time.
// - A note's text goes into the note store (journal_notes.h), its item with its number into
//   the queue; where either has no room the note is refused and counted.
// All producers hold the CPU lock, so the queue has one producer at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/journal.h"
#include "platform/linux/journal/journal_notes.h"
#include "platform/linux/journal/journal_queue.h"
#include "platform/linux/machine/delivery_sink.h"
#include "platform/linux/machine/event_fd.h"

class LinuxBoard;

class JnlSink final : public DeliverySink, public JournalMarks {
 public:
  explicit JnlSink(LinuxBoard& board, size_t items = JnlQueue::DEFAULT_ITEMS)
      : board_(board), queue_(items) {}
  JnlSink(const JnlSink&) = delete;
  JnlSink& operator=(const JnlSink&) = delete;

  // The writer's wake-up, readable when the queue is half full: 0 or an errno value.
  int Open() { return wake_.Open(); }
  int WakeFd() const { return wake_.Fd(); }

  // --- The writer. ---
  JnlQueue& Queue() { return queue_; }
  // Load before the queue's items: every item queued before this time was published is
  // there then.
  uint64_t ThroughNs() const { return through_.load(std::memory_order_acquire); }
  // The next item published sets the writer's timer (a timerfd; -1: the wake-up fd instead)
  // to run out delayNs later (0: at once). True when an item is there already (the writer
  // takes it instead of sleeping): the look at the queue comes after the flag, as the
  // producer's look at the flag comes after its publish. The writer sets its timer before.
  bool WakeAfterNextItem(int timerFd, uint64_t delayNs);
  // The next Through signals the wake-up fd.
  void WakeOnNextThrough() { throughWanted_.store(true, std::memory_order_relaxed); }
  // Events the queue refused so far, per port; marks it had no room for.
  uint64_t Dropped(int com) const {
    return dropped_[com == 2 ? 1 : 0].load(std::memory_order_relaxed);
  }
  uint64_t MarksLost() const { return marksLost_.load(std::memory_order_relaxed); }
  // The text of a note's item (its value), once.
  std::string TakeNote(uint32_t number) { return notes_.Take(number); }
  uint64_t NotesLost() const { return notesLost_.load(std::memory_order_relaxed); }

  // --- Delivery (CPU lock held). ---
  void Take(int com, const LineChar* events, size_t n) override;
  void Through(uint64_t ns) override;
  void LineSet(int com, uint16_t divisor, uint8_t lcr, bool byApplication, uint64_t ns,
               uint32_t baud) override;
  void LeftOut(int com, uint64_t count, uint64_t ns) override;

  // --- The logic (main thread). ---
  void AtSlot(JnlNote note, uint16_t slot) override;
  void FromNow(JnlNote note) override;
  uint64_t NowNs() override;
  bool Note(std::string_view text, uint64_t ns) override;

 private:
  struct Loss {
    uint64_t count = 0;
    uint64_t firstNs = 0;
  };
  bool PutLoss(int i);
  void Drop(int i, uint64_t ns, size_t n);
  void PutMark(const JnlQueued& item);
  void Published();
  bool ArmItemTimer();

  LinuxBoard& board_;
  JnlQueue queue_;
  JnlNoteStore notes_;
  EventFd wake_;
  Loss loss_[2];  // under the CPU lock
  std::atomic<uint64_t> dropped_[2] = {0, 0};
  std::atomic<uint64_t> marksLost_{0}, notesLost_{0};
  alignas(64) std::atomic<uint64_t> through_{0};
  std::atomic<bool> itemWanted_{false}, throughWanted_{false};
  std::atomic<int> itemTimerFd_{-1};
  std::atomic<uint64_t> itemDelayNs_{0};
};
