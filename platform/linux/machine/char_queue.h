// CharQueue: one port's stamped characters on their way from the source's thread (the
// producer) to the delivery thread (the consumer), lock-free, one producer and one consumer.
// It grows as a chain of fixed blocks, so nothing is ever copied, and gives each block back
// to the system once the consumer is through it (one spare is kept, so a queue that flows does
// not map and unmap at every block edge). Its bound is a number of characters, and memory the
// system refuses counts as the bound does: the producer asks Room() before a read and stops
// reading the port while there is none, so the kernel (or a pseudo-terminal's writer) holds
// the rest instead of anything being dropped here. What a shortage of memory can cost is the
// rest of the one read during which a block could not be had: those characters are out of
// the kernel already, and nothing can hold them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/pc/uart8250.h"

struct CharItem {
  uint64_t ns;  // machine time of the character
  LineEvent event;
  uint8_t byte;
};

class CharQueue {
 public:
  // Characters per block: 80 KiB (8 bytes of time, 2 of event and byte, per character). Small
  // enough that while the queue flows, the block written and read and the spare stay in the
  // core's cache: the reader writes into them every round.
  static constexpr size_t BLOCK_CHARS = 8192;
  static constexpr size_t BLOCK_BYTES = BLOCK_CHARS * 10 + 64;
  // 1024 blocks, 80 MiB: 8.4 million characters, 12 minutes of a port at 115200 Bd.
  static constexpr size_t DEFAULT_BOUND_CHARS = 1024 * BLOCK_CHARS;

  explicit CharQueue(size_t boundChars = DEFAULT_BOUND_CHARS);
  ~CharQueue();
  CharQueue(const CharQueue&) = delete;
  CharQueue& operator=(const CharQueue&) = delete;

  // How many more characters the queue can take now: what the bound allows, but none while
  // it is short of memory, that is from a failed try to get a block until the consumer gives
  // one back by going through a block, or has emptied the queue (see Push). Called on both
  // sides: by the producer before every read (no room: it pauses the port) and by the
  // delivery thread after taking characters (room again: it resumes a paused port).
  size_t Room() const;
  // Producer. False when the bound is reached or no block can be had. A full block is
  // followed by the spare when there is one, else by a new mapping; after a mapping failed it
  // is tried again only for a character stamped RETRY_NS later (so never once per character),
  // and the spare the consumer gives back is taken at once.
  bool Push(const CharItem& item);
  static constexpr uint64_t RETRY_NS = 100'000'000;
  // Producer: n characters at once (times ns, event << 8 | byte eb), taken and refused as n
  // Pushes would take and refuse them, published once a block: how many it took.
  size_t PushRun(const uint64_t* ns, const uint16_t* eb, size_t n);
  // Producer: room for up to `want` characters at the queue's end, the first stamped ns, as
  // arrays to write in place (times, event << 8 | byte); Pushed(k) then queues the first k
  // written. 0 when the queue refuses that first character as Push would (at the bound, or no
  // block to be had): the caller counts it and goes on with the next.
  size_t PushSpan(uint64_t ns, size_t want, uint64_t** nsOut, uint16_t** ebOut);
  void Pushed(size_t k) {
    writeAt_ += k;
    pushed_.store(pushed_.load(std::memory_order_relaxed) + k, std::memory_order_release);
  }

  // Consumer: the oldest character without taking it, or nullptr when empty. Inline: delivery
  // looks at both queues' fronts for every run it makes.
  const CharItem* Front() {
    uint64_t popped = popped_.load(std::memory_order_relaxed);
    if (popped == pushedSeen_) {
      pushedSeen_ = pushed_.load(std::memory_order_acquire);
      if (popped == pushedSeen_) return nullptr;
    }
    if (readAt_ == BLOCK_CHARS) NextReadBlock();
    uint16_t eb = readBlock_->eventByte[readAt_];
    front_ = {readBlock_->ns[readAt_], static_cast<LineEvent>(eb >> 8),
              static_cast<uint8_t>(eb & 0xFF)};
    return &front_;
  }
  void Pop() {
    ++readAt_;
    if (ahead_ != 0) --ahead_;
    popped_.store(popped_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  // Consumer: the oldest characters that lie in one block, without taking them: their times
  // and event << 8 | byte, and how many (0: empty). What Front would give one by one, as
  // arrays: delivery merges both ports' runs without a call per character.
  size_t Span(const uint64_t** ns, const uint16_t** eb) {
    uint64_t popped = popped_.load(std::memory_order_relaxed);
    if (popped == pushedSeen_) {
      pushedSeen_ = pushed_.load(std::memory_order_acquire);
      if (popped == pushedSeen_) return 0;
    }
    if (readAt_ == BLOCK_CHARS) NextReadBlock();
    uint64_t ready = pushedSeen_ - popped;
    size_t n = ready < BLOCK_CHARS - readAt_ ? static_cast<size_t>(ready) : BLOCK_CHARS - readAt_;
    *ns = readBlock_->ns + readAt_;
    *eb = readBlock_->eventByte + readAt_;
    return n;
  }
  // Takes k of the characters Span gave, as k Pops.
  void PopRun(size_t k) {
    readAt_ += k;
    ahead_ = ahead_ > k ? ahead_ - k : 0;
    popped_.store(popped_.load(std::memory_order_relaxed) + k, std::memory_order_release);
  }

  // Consumer: a second position, the lead, that may run ahead of the one above. Delivery
  // hands characters to the sinks that never wait at the lead while the UARTs' position
  // (Front, Pop) stays behind until the ring has room; memory goes back, and the bound
  // counts, only by the position behind. With the lead not ahead, LeadFront is Front.
  const CharItem* LeadFront();
  void LeadPop();
  // Characters the lead has taken that Pop has not yet.
  size_t Ahead() const { return ahead_; }

  // Either side.
  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  size_t BoundChars() const { return bound_; }
  // Memory the queue holds in blocks, spare included.
  size_t BytesHeld() const { return blocks_.load(std::memory_order_relaxed) * BLOCK_BYTES; }

 private:
  // Mapped on its own, not taken from the heap: an unmapped block is memory the system has
  // back at once, where a freed heap block may stay with the process.
  struct Block {
    alignas(64) std::atomic<Block*> next{nullptr};
    uint64_t ns[BLOCK_CHARS];
    uint16_t eventByte[BLOCK_CHARS];  // event << 8 | byte
  };
  void NextReadBlock();
  Block* MapBlock();
  Block* NextBlock(uint64_t ns);
  void FreeBlock(Block* b);

  const size_t bound_;
  std::atomic<size_t> blocks_{0};
  std::atomic<Block*> spare_{nullptr};
  // Written by the producer, read by Room() on either side: the last try to map failed.
  std::atomic<bool> short_{false};
  // Producer side.
  alignas(64) std::atomic<uint64_t> pushed_{0};
  Block* writeBlock_ = nullptr;
  size_t writeAt_ = 0;
  uint64_t poppedSeen_ = 0;  // a value popped_ had
  uint64_t failedNs_ = 0;    // the stamp of the character whose block could not be had
  // Consumer side.
  alignas(64) std::atomic<uint64_t> popped_{0};
  Block* readBlock_ = nullptr;
  size_t readAt_ = 0;
  uint64_t pushedSeen_ = 0;  // a value pushed_ had
  CharItem front_{};
  // The lead: valid while ahead_ > 0.
  size_t ahead_ = 0;
  Block* leadBlock_ = nullptr;
  size_t leadAt_ = 0;
  CharItem leadFront_{};
};
