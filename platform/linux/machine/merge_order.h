// MergeOrder: the order in which delivery handed the characters of both lanes to the sinks
// that never wait (the journal), kept for the UARTs, which take the same characters later,
// when the receive ring has room. One bit a character (its port), in a ring as long as both
// lanes' bounds together: a character is in it only while it is also in its lane, so it can
// never be fuller than the lanes. Memory is reserved at once and touched as it first fills.
// Only whoever delivers uses it (the CPU lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MergeOrder {
 public:
  // Room for this many characters (before delivery starts; drops what was kept).
  void Reserve(size_t chars);
  bool Empty() const { return head_ == tail_; }
  size_t Size() const { return static_cast<size_t>(head_ - tail_); }
  // A character of port index i (0: COM1, 1: COM2) went to the sinks that never wait.
  void Push(int i) {
    uint64_t& word = bits_[(head_ >> 6) & mask_];
    uint64_t bit = uint64_t{1} << (head_ & 63);
    word = i ? word | bit : word & ~bit;
    ++head_;
  }
  // The port index of the oldest character, and in *run how many of the oldest in a row are
  // of that port, at most `most` (-1 when empty).
  int Front(size_t most, size_t* run) const;
  void Pop(size_t n) { tail_ += n; }

 private:
  std::unique_ptr<uint64_t[]> bits_;
  uint64_t mask_ = 0;  // words - 1
  uint64_t head_ = 0, tail_ = 0;
};
