#include "platform/linux/machine/char_queue.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t MapSize(size_t bytes) {
  return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace

// The spare is there from the start: a consumer in the block being written has always given
// a block back before, so a block edge without a spare means the consumer is in an earlier
// block and will give one back before it runs dry. Without it (memory short at the start)
// the queue still works; only then does it need the retry by time to recover.
CharQueue::CharQueue(size_t boundChars) : bound_(boundChars) {
  writeBlock_ = readBlock_ = MapBlock();
  if (writeBlock_) spare_.store(MapBlock());
}

CharQueue::~CharQueue() {
  for (Block* b = readBlock_; b;) {
    Block* next = b->next.load(std::memory_order_relaxed);
    munmap(b, MapSize(sizeof(Block)));
    b = next;
  }
  if (Block* s = spare_.load()) munmap(s, MapSize(sizeof(Block)));
}

CharQueue::Block* CharQueue::MapBlock() {
  void* mem = mmap(nullptr, MapSize(sizeof(Block)), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  blocks_.fetch_add(1, std::memory_order_relaxed);
  return new (mem) Block;
}

// Producer: the block after a full one, for a character stamped ns.
CharQueue::Block* CharQueue::NextBlock(uint64_t ns) {
  if (Block* s = spare_.exchange(nullptr, std::memory_order_acquire)) {
    s->next.store(nullptr, std::memory_order_relaxed);
    short_.store(false, std::memory_order_relaxed);
    return s;
  }
  if (short_.load(std::memory_order_relaxed) && ns < failedNs_ + RETRY_NS) return nullptr;
  Block* b = MapBlock();
  short_.store(b == nullptr, std::memory_order_relaxed);
  if (!b) failedNs_ = ns;
  return b;
}

void CharQueue::FreeBlock(Block* b) {
  Block* none = nullptr;
  if (spare_.compare_exchange_strong(none, b, std::memory_order_release)) return;
  munmap(b, MapSize(sizeof(Block)));
  blocks_.fetch_sub(1, std::memory_order_relaxed);
}

size_t CharQueue::Room() const {
  uint64_t used = pushed_.load(std::memory_order_relaxed) - popped_.load(std::memory_order_acquire);
  if (used >= bound_) return 0;
  // Short of memory at a block edge: nothing more fits until the consumer gives a block
  // back. A queue that ran empty meanwhile gives none back; it takes characters again, and
  // the next try to map comes with the first of them stamped RETRY_NS after the failure.
  if (short_.load(std::memory_order_relaxed) && used > 0 &&
      spare_.load(std::memory_order_acquire) == nullptr)
    return 0;
  return static_cast<size_t>(bound_ - used);
}

bool CharQueue::Push(const CharItem& item) {
  uint64_t pushed = pushed_.load(std::memory_order_relaxed);
  if (pushed - poppedSeen_ >= bound_) {
    poppedSeen_ = popped_.load(std::memory_order_acquire);
    if (pushed - poppedSeen_ >= bound_) return false;
  }
  if (!writeBlock_) return false;  // not even the first block could be had
  if (writeAt_ == BLOCK_CHARS) {
    Block* b = NextBlock(item.ns);
    if (!b) return false;
    // Published with the character below: the consumer follows next only after it has
    // seen a count beyond this block.
    writeBlock_->next.store(b, std::memory_order_relaxed);
    writeBlock_ = b;
    writeAt_ = 0;
  }
  writeBlock_->ns[writeAt_] = item.ns;
  writeBlock_->eventByte[writeAt_] =
      static_cast<uint16_t>(static_cast<unsigned>(item.event) << 8 | item.byte);
  ++writeAt_;
  pushed_.store(pushed + 1, std::memory_order_release);
  return true;
}

size_t CharQueue::PushSpan(uint64_t ns, size_t want, uint64_t** nsOut, uint16_t** ebOut) {
  uint64_t pushed = pushed_.load(std::memory_order_relaxed);
  uint64_t used = pushed - poppedSeen_;
  if (used >= bound_ || used + want > bound_) {
    poppedSeen_ = popped_.load(std::memory_order_acquire);
    used = pushed - poppedSeen_;
  }
  if (used >= bound_ || !writeBlock_) return 0;
  if (writeAt_ == BLOCK_CHARS) {
    Block* b = NextBlock(ns);
    if (!b) return 0;
    // Published with the characters written there (Pushed): the consumer follows next only
    // after it has seen a count beyond this block.
    writeBlock_->next.store(b, std::memory_order_relaxed);
    writeBlock_ = b;
    writeAt_ = 0;
  }
  *nsOut = writeBlock_->ns + writeAt_;
  *ebOut = writeBlock_->eventByte + writeAt_;
  return std::min({want, BLOCK_CHARS - writeAt_, static_cast<size_t>(bound_ - used)});
}

size_t CharQueue::PushRun(const uint64_t* ns, const uint16_t* eb, size_t n) {
  size_t taken = 0;
  for (size_t i = 0; i < n;) {
    uint64_t* toNs;
    uint16_t* toEb;
    size_t k = PushSpan(ns[i], n - i, &toNs, &toEb);
    if (k == 0) {
      ++i;  // refused, as Push refuses it; the next one is tried on its own
      continue;
    }
    std::memcpy(toNs, ns + i, k * sizeof *ns);
    std::memcpy(toEb, eb + i, k * sizeof *eb);
    Pushed(k);
    taken += k;
    i += k;
  }
  return taken;
}

// Consumer, at the end of a block it has gone through: the next one (the producer published
// it with the character beyond this block, which Front has seen).
void CharQueue::NextReadBlock() {
  Block* next = readBlock_->next.load(std::memory_order_relaxed);
  FreeBlock(readBlock_);
  readBlock_ = next;
  readAt_ = 0;
}

const CharItem* CharQueue::LeadFront() {
  if (ahead_ == 0) return Front();
  uint64_t at = popped_.load(std::memory_order_relaxed) + ahead_;
  if (at == pushedSeen_) {
    pushedSeen_ = pushed_.load(std::memory_order_acquire);
    if (at == pushedSeen_) return nullptr;
  }
  // Published with the character beyond this block, which the load above has seen.
  if (leadAt_ == BLOCK_CHARS) {
    leadBlock_ = leadBlock_->next.load(std::memory_order_relaxed);
    leadAt_ = 0;
  }
  uint16_t eb = leadBlock_->eventByte[leadAt_];
  leadFront_ = {leadBlock_->ns[leadAt_], static_cast<LineEvent>(eb >> 8),
                static_cast<uint8_t>(eb & 0xFF)};
  return &leadFront_;
}

// After LeadFront gave a character. From the position behind, the lead starts where Front
// left it (never at a block's end: Front moved on to the next block).
void CharQueue::LeadPop() {
  if (ahead_ == 0) {
    leadBlock_ = readBlock_;
    leadAt_ = readAt_;
  }
  ++leadAt_;
  ++ahead_;
}

size_t CharQueue::Size() const {
  uint64_t popped = popped_.load(std::memory_order_acquire);
  return static_cast<size_t>(pushed_.load(std::memory_order_acquire) - popped);
}
