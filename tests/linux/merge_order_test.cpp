// The order delivery keeps for the UARTs: runs of one port come back as they were pushed,
// across word edges and round the ring many times.
#include "platform/linux/machine/merge_order.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

TEST(MergeOrder, GivesBackTheRunsAsPushedRoundTheRing) {
  MergeOrder order;
  order.Reserve(200);  // four words: the ring goes round every 256 characters
  std::deque<int> want;
  uint32_t seed = 7;
  for (int round = 0; round < 400; ++round) {
    // Runs of 1 to 70 of one port, while fewer than the reserve are kept.
    while (want.size() < 150) {
      seed = seed * 1103515245u + 12345u;
      int port = static_cast<int>(seed >> 30) & 1;
      size_t run = 1 + (seed >> 8) % 70;
      for (size_t k = 0; k < run; ++k) {
        order.Push(port);
        want.push_back(port);
      }
    }
    size_t most = 1 + round % 90, run = 0;
    int port = order.Front(most, &run);
    ASSERT_EQ(port, want.front()) << round;
    size_t same = 0;
    while (same < want.size() && same < most && want[same] == port) ++same;
    ASSERT_EQ(run, same) << round;
    order.Pop(run);
    want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(run));
    ASSERT_EQ(order.Size(), want.size());
  }
  order.Pop(order.Size());
  size_t run = 9;
  EXPECT_EQ(order.Front(10, &run), -1);
  EXPECT_EQ(run, 0u);
}

}  // namespace
