// JnlQueue: delivered events and marks on their way to the journal's writer thread. A
// bounded ring of 16-byte items with one producer at a time (whoever holds the CPU lock:
// delivery, a line setting, the logic's marks) and one consumer (the writer). The producer
// never waits: it asks for room first and counts what it cannot put. Events leave a reserve
// free that only marks may take, so that a full queue still takes the mark of its own loss.
// Memory is reserved at once and touched as the queue first fills.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// What an item is: a line event (kind is the LineEvent), or a mark.
constexpr uint8_t JNL_Q_NOTE = 16;      // a mark of the logic: byte is its JnlNote, or
                                        // JNL_Q_TEXT for a note of the user's, value its
                                        // number in the sink's note store
constexpr uint8_t JNL_Q_LINE = 17;      // a UART's line: value the rate on the wire, byte the
                                        // lcr, flag by the application
constexpr uint8_t JNL_Q_LOST = 18;      // events the queue refused: value their number
constexpr uint8_t JNL_Q_LEFT_OUT = 19;  // events the store never got: value their number
constexpr uint8_t JNL_Q_TEXT = 0xFF;    // JNL_Q_NOTE's byte for a note of the user's

struct JnlQueued {
  uint64_t ns;
  uint32_t value;
  uint8_t kind;
  uint8_t com;
  uint8_t byte;
  uint8_t flag;
};
static_assert(sizeof(JnlQueued) == 16);

class JnlQueue {
 public:
  // 2^19 items, 8 MiB: 22 seconds of both ports at 115200 Bd, 25 ms of a flood at 10 MB/s
  // a port; the writer is woken when half of it is used.
  static constexpr size_t DEFAULT_ITEMS = size_t{1} << 19;
  static constexpr size_t RESERVE = 256;

  explicit JnlQueue(size_t items = DEFAULT_ITEMS);  // rounded up to a power of 2
  JnlQueue(const JnlQueue&) = delete;
  JnlQueue& operator=(const JnlQueue&) = delete;

  // --- The producer. ---
  // Items that may be put now, at least want where there are that many: events leave the
  // reserve free, marks may use it. The consumer's index is looked at only when the copy of
  // it says fewer.
  size_t Room(bool mark, size_t want);
  // Puts an item there is room for; the consumer sees it after Publish.
  void Put(const JnlQueued& item) { items_[head_++ & mask_] = item; }
  // Returns true when the queue has just become half full (once until the consumer drained).
  bool Publish();

  // --- The consumer. ---
  // Items published, from the oldest.
  size_t Available() const;
  const JnlQueued& At(size_t i) const { return items_[(tail_ + i) & mask_]; }
  void Pop(size_t n);

  size_t Capacity() const { return mask_ + 1; }
  size_t Used() const;

 private:
  std::unique_ptr<JnlQueued[]> items_;
  size_t mask_;
  // Producer side.
  alignas(64) uint64_t head_ = 0;
  uint64_t tailSeen_ = 0;
  std::atomic<uint64_t> published_{0};
  // Consumer side.
  alignas(64) uint64_t tail_ = 0;
  std::atomic<uint64_t> popped_{0};
  std::atomic<bool> halfTold_{false};
};
