// The crash handler's slots: what is armed is put back once, by the handler or the owner,
// whichever comes first; a slot refilled is out of the handler's reach meanwhile.
#include "platform/linux/ports/crash_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CrashSlots, EachArmedSlotIsPutBackOnceByWhoeverComesFirst) {
  CrashSlots<int, 3> slots;
  std::vector<int> putBack;
  auto handler = [&] { slots.PutBackAll([&](int v) { putBack.push_back(v); }); };
  int a = slots.Claim(), b = slots.Claim(), c = slots.Claim();
  ASSERT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(slots.Claim(), -1);  // all taken: that owner puts back on its normal path only
  slots[a] = 10;
  slots[b] = 20;
  slots[c] = 30;
  slots.Arm(a);
  slots.Arm(b);  // c is filled, not armed

  handler();
  EXPECT_EQ(putBack, std::vector<int>({10, 20}));
  handler();
  EXPECT_EQ(putBack.size(), 2u);   // once
  EXPECT_FALSE(slots.Release(a));  // the handler came first: the owner does nothing
  EXPECT_EQ(slots.Claim(), a);     // free again

  slots.Arm(c);
  EXPECT_TRUE(slots.Disarm(c));  // refilled: out of the handler's reach
  handler();
  slots.Arm(c);
  EXPECT_TRUE(slots.Release(c));  // the owner came first
  handler();
  EXPECT_EQ(putBack, std::vector<int>({10, 20}));
}

}  // namespace
