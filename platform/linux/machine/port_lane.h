// PortLane: one port's way from its source to delivery. It holds the queue of stamped
// characters (char_queue.h), the watermark (no character queued from now on is earlier), the
// pause handshake of a queue at its bound, and the port's counts as the status shows them.
// Its queue has two consumer positions: the lead, up to which delivery has handed characters
// to the sinks that never wait (the journal), and the UARTs' position behind it.
//
// Threads: the producer is the source's thread that owns the port (the reader, the relay);
// the consumer is whoever delivers, always under the CPU lock (the source's thread through
// the try-lock, or the delivery thread). The producer's counts are plain fields, published
// once per read into the atomics that other threads read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/linux/machine/char_queue.h"
#include "platform/linux/machine/port_status.h"

constexpr size_t LNX_READ_SIZE = 16384;  // one read: well above the 4095 bytes n_tty holds
// Room in a queue for what one read can make: every byte a character, and an overrun.
constexpr size_t LNX_READ_ROOM = LNX_READ_SIZE + 2;
// A port paused at its queue's bound is read again once this much room is back: a read's
// worth would have the source stop and go for every read.
constexpr size_t LNX_RESUME_ROOM = 4 * LNX_READ_ROOM;

class PortLane {
 public:
  PortLane() : queue_(std::make_unique<CharQueue>()) {}
  PortLane(const PortLane&) = delete;
  PortLane& operator=(const PortLane&) = delete;

  // Before the machine starts (tests): the queue's bound in characters.
  void SetBound(size_t chars) { queue_ = std::make_unique<CharQueue>(chars); }

  // --- The producer. ---
  // Whether the port may be read now: the queue has room for what a read can make. Without
  // room the lane is paused (the kernel holds what comes) until the consumer has made room
  // and asked the source back (ResumeWanted).
  bool MayRead();
  // Queues one character; what the queue refuses is counted as dropped.
  void Push(uint64_t ns, LineEvent event, uint8_t byte) {
    if (queue_->Push({ns, event, byte}))
      ++produced_.charsQueued;
    else
      ++produced_.queueDropped;
  }
  // Queues n characters (times ns, event << 8 | byte eb) as n Pushes would.
  void PushRun(const uint64_t* ns, const uint16_t* eb, size_t n) {
    size_t taken = queue_->PushRun(ns, eb, n);
    produced_.charsQueued += taken;
    produced_.queueDropped += n - taken;
  }
  // Room to write characters in place, and queuing k of them (char_queue.h); a character the
  // queue refuses (PushSpan gave 0) is counted with Refused.
  size_t PushSpan(uint64_t ns, size_t want, uint64_t** nsOut, uint16_t** ebOut) {
    return queue_->PushSpan(ns, want, nsOut, ebOut);
  }
  void Pushed(size_t k) {
    queue_->Pushed(k);
    produced_.charsQueued += k;
  }
  void Refused() { ++produced_.queueDropped; }
  struct Counts {
    uint64_t bytesRead = 0, reads = 0, charsQueued = 0, queueDropped = 0, lineErrors = 0,
             overruns = 0;
  };
  Counts& Produced() { return produced_; }
  // The produced counts become visible to PortStatus.
  void Publish();
  // No character queued from now on is earlier than ns (LNX_NEVER: the port is down).
  void SetWatermark(uint64_t ns) { watermark_.store(ns, std::memory_order_release); }
  // Bounds of a read: how many characters the queue takes at most.
  size_t BoundChars() const { return queue_->BoundChars(); }

  // --- The consumer (under the CPU lock). Load the watermark before the front: a character
  // queued before a watermark was published is then seen. ---
  uint64_t Watermark() const { return watermark_.load(std::memory_order_acquire); }
  const CharItem* Front() { return queue_->Front(); }
  void Pop() { queue_->Pop(); }
  // The front's characters in one block as arrays, and taking k of them (char_queue.h).
  size_t Span(const uint64_t** ns, const uint16_t** eb) { return queue_->Span(ns, eb); }
  void PopRun(size_t k) { queue_->PopRun(k); }
  // The lead (char_queue.h): what went to the sinks that never wait, ahead of the UARTs.
  const CharItem* LeadFront() { return queue_->LeadFront(); }
  void LeadPop() { queue_->LeadPop(); }
  size_t Ahead() const { return queue_->Ahead(); }
  size_t Room() const { return queue_->Room(); }
  // Characters the UARTs never got: dropped at the bound while only they waited.
  void StoreDropped(uint64_t n) {
    storeDropped_.store(storeDropped_.load(std::memory_order_relaxed) + n,
                        std::memory_order_relaxed);
  }
  // The lane is paused and has room again: true once per pause, and the caller wakes the
  // source. The caller's pops are ordered before this look by its fence (see MayRead).
  bool ResumeWanted() {
    return paused_.load(std::memory_order_relaxed) && queue_->Room() >= LNX_RESUME_ROOM &&
           !resumeAsked_.exchange(true);
  }

  // --- Any thread. ---
  // The counts, the queue's fill and memory, and the pause into s.
  void FillStatus(LinuxPortStatus* s) const;

 private:
  std::unique_ptr<CharQueue> queue_;
  Counts produced_;  // producer only
  alignas(64) std::atomic<uint64_t> watermark_{LNX_NEVER};
  std::atomic<bool> paused_{false};
  std::atomic<bool> resumeAsked_{false};
  std::atomic<uint64_t> storeDropped_{0};  // written by the consumer
  struct Shown {
    std::atomic<uint64_t> bytesRead{0}, reads{0}, charsQueued{0}, queueDropped{0}, lineErrors{0},
        overruns{0};
  };
  alignas(64) Shown shown_;
};
