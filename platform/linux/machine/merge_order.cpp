#include "platform/linux/machine/merge_order.h"

#include <algorithm>
#include <bit>

void MergeOrder::Reserve(size_t chars) {
  size_t words = std::bit_ceil(std::max<size_t>(1, (chars + 63) / 64));
  // Not value-initialised: pages the ring never reaches are never touched.
  bits_.reset(new uint64_t[words]);
  mask_ = words - 1;
  head_ = tail_ = 0;
}

int MergeOrder::Front(size_t most, size_t* run) const {
  *run = 0;
  if (Empty()) return -1;
  most = std::min(most, Size());
  uint64_t at = tail_;
  int i = static_cast<int>((bits_[(at >> 6) & mask_] >> (at & 63)) & 1);
  size_t n = 0;
  while (n < most) {
    unsigned shift = static_cast<unsigned>(at & 63);
    uint64_t word = bits_[(at >> 6) & mask_] >> shift;
    if (i == 0) word = ~word;
    // Ones from bit 0 on are characters of port i; the word's bits end at 64 - shift.
    size_t same = std::min<size_t>(static_cast<size_t>(std::countr_one(word)), 64 - shift);
    n += same;
    at += same;
    if (same < 64 - shift) break;
  }
  *run = std::min(n, most);
  return i;
}
