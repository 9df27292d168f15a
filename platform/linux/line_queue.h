// Single-producer single-consumer queue of stamped line events, from the reader thread to
// the delivery thread. Lock-free and wait-free: a full queue refuses the event (the reader
// counts it) instead of making the reader wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pc/uart8250.h"

struct LineItem {
  uint64_t ns;  // machine time of the character
  LineEvent event;
  uint8_t byte;
};

class LineQueue {
 public:
  static constexpr size_t CAPACITY = 1u << 17;  // 0.13 s of a port at 1 MB/s

  LineQueue() : items_(new LineItem[CAPACITY]) {}

  // Producer.
  bool Push(const LineItem& item) {
    size_t head = head_.load(std::memory_order_relaxed);
    if (head - tailCache_ == CAPACITY) {
      tailCache_ = tail_.load(std::memory_order_acquire);
      if (head - tailCache_ == CAPACITY) return false;
    }
    items_[head & (CAPACITY - 1)] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer: the oldest item without taking it.
  const LineItem* Front() {
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == headCache_) {
      headCache_ = head_.load(std::memory_order_acquire);
      if (tail == headCache_) return nullptr;
    }
    return &items_[tail & (CAPACITY - 1)];
  }
  void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::unique_ptr<LineItem[]> items_;
  alignas(64) std::atomic<size_t> head_{0};
  size_t tailCache_ = 0;  // producer's view of tail
  alignas(64) std::atomic<size_t> tail_{0};
  size_t headCache_ = 0;  // consumer's view of head
};
