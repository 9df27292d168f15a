// The capture store: free figure, overflow rule, full store, clearing, allocation.
#include "capture/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/kit/vio.h"

namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CfgReset();
    VioInit(80, 25);
    ASSERT_EQ(CapStoreAlloc(), 0);
  }
  void TearDown() override { CapStoreFree(); }

  // Event n carries n in its fields, so every slot tells which event it holds.
  static int32_t AppendEvent(int32_t n) {
    return CapStoreAppend(static_cast<uint8_t>(n), static_cast<uint16_t>(n),
                          static_cast<uint16_t>(n >> 16));
  }
  static bool HoldsEvent(int32_t index, int32_t n) {
    return capStore.data[index] == static_cast<uint8_t>(n) &&
           capStore.flags[index] == static_cast<uint16_t>(n) &&
           capStore.timer[index] == static_cast<uint16_t>(n >> 16);
  }
  // Appends events 0..n-1; returns the result of the last append.
  static int32_t AppendEvents(int32_t n) {
    int32_t r = -2;
    for (int32_t i = 0; i < n; ++i) r = AppendEvent(i);
    return r;
  }
};

TEST_F(StoreTest, FreeFigureIsWrittenOnlyAtCountsOneModulo1024) {
  struct Case {
    int32_t countBefore;
    const char* shown;  // the three cells at column 64 of row 24 after one append
  } cases[] = {
      {0, "127"},       // empty store: the first append writes 127
      {1023, "XXX"},    // count 1024: no refresh
      {1024, "126"},    // count 1025
      {28672, " 99"},   // below 100: leading blank
      {122880, "  7"},  // one digit: two blanks
      {CAP_STORE_MAX - 1, "XXX"},
  };
  for (auto c : cases) {
    VioTextAttr(64, 24, "XXX", 0x3E);
    capStore.count = c.countBefore;
    int32_t r = AppendEvent(c.countBefore);
    EXPECT_EQ(r, c.countBefore) << c.countBefore;
    EXPECT_EQ(VioZeileText(24, 64, 3), c.shown) << c.countBefore;
    // The figure keeps the status line's attributes.
    for (int col = 64; col < 67; ++col) EXPECT_EQ(VioZelle(col, 24).attr, 0x3E);
    EXPECT_EQ(VioZeileText(24, 61, 3), "   ") << "nothing beside the three digits";
  }
}

TEST_F(StoreTest, OverflowRuleKeepsTheNewestEvents) {
  struct Case {
    int16_t minFreeKb, rescueKb;
    int32_t appends;
    int32_t count;      // afterwards
    int32_t returned;   // by the last append
    int32_t firstKept;  // event held at index 0 (the rest follow in order)
  } cases[] = {
      {10, 20, 120831, 120831, 120830, 0},     // one short of firing
      {10, 20, 120832, 20480, 20479, 100352},  // fires: 100352..120831 move to 0..20479
      {10, 20, 120833, 20481, 20480, 100352},  // and recording goes on
      {0, 0, CAP_STORE_MAX, CAP_STORE_MAX, CAP_STORE_MAX - 1, 0},
      {0, 0, CAP_STORE_MAX + 3, CAP_STORE_MAX, CAP_STORE_MAX - 1, 0},  // full: dropped
      {1, 127, 130048, 130048, 130047, 0},                             // fires and keeps everything
      {1, 127, 130051, 130048, 130047, 3},  // then every append drops the oldest
      {128, 0, 7, 0, -1, 0},                // every append empties the store
      {5, 0, CAP_STORE_SLOTS - 5 * 1024, 0, -1, 0},
      // Unchecked values from the settings file, clamped as the buffer dialog would have:
      {10, 125, 120832, 120832, 120831, 0},  // rescue 118 KB: keeps all that is there
      {10, 125, 120840, 120832, 120831, 8},  // and slides on instead of filling up
      {300, 50, 3, 0, -1, 0},                // minimum above 128: as 128 with rescue 0
      {10, -3, 120832, 0, -1, 0},            // negative rescue: nothing kept
      {-5, 20, CAP_STORE_MAX + 1, CAP_STORE_MAX, CAP_STORE_MAX - 1, 0},  // never fires
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.minFreeKb << "/" << c.rescueKb << " x" << c.appends);
    CapStoreReset();
    cfgSettings.minFreeKb = c.minFreeKb;
    cfgSettings.rescueKb = c.rescueKb;
    EXPECT_EQ(AppendEvents(c.appends), c.returned);
    ASSERT_EQ(capStore.count, c.count);
    int32_t wrong = 0;
    for (int32_t i = 0; i < c.count; ++i) wrong += !HoldsEvent(i, c.firstKept + i);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(StoreTest, RuleFiresExactlyWhenTheFigureDropsBelowTheMinimum) {
  cfgSettings.minFreeKb = 10;
  cfgSettings.rescueKb = 20;
  for (int32_t i = 0; i < 120831; ++i) ASSERT_EQ(AppendEvent(i), i);
  EXPECT_EQ(CapStoreFreeKb(), 10);
  EXPECT_EQ(AppendEvent(120831), 20479);
  EXPECT_TRUE(HoldsEvent(20479, 120831));
  // The figure shown after firing is refreshed by the next append (count R + 1).
  VioText(64, 24, "XXX");
  AppendEvent(120832);
  EXPECT_EQ(VioZeileText(24, 64, 3), std::to_string(CapStoreFreeKb()));
}

TEST_F(StoreTest, ClearingAFullStoreMakesRoomAndLeavesTheOldContents) {
  AppendEvents(CAP_STORE_MAX);
  ASSERT_EQ(AppendEvent(999), CAP_STORE_MAX - 1);
  CapStoreReset();
  EXPECT_EQ(capStore.count, 0);
  for (int32_t i = 0; i < CAP_STORE_MAX; ++i) ASSERT_EQ(AppendEvent(1000000 + i), i);
  EXPECT_TRUE(HoldsEvent(0, 1000000));
  EXPECT_EQ(AppendEvent(7), CAP_STORE_MAX - 1);

  CapStoreReset();
  AppendEvents(10);
  EXPECT_TRUE(HoldsEvent(10, 1000010)) << "slots above count keep what they held";
}

// Allocation through a counting allocator that fails on a chosen call.
struct MemoryLog {
  int failOn = 0;
  int calls = 0;
  std::vector<void*> given, released;
};
MemoryLog memoryLog;

void* CountingAllocate(size_t bytes) {
  if (++memoryLog.calls == memoryLog.failOn) return nullptr;
  void* p = std::malloc(bytes);
  memoryLog.given.push_back(p);
  return p;
}
void LoggingRelease(void* p) {
  memoryLog.released.push_back(p);
  std::free(p);
}

class StoreMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CapStoreFree();
    saved = capStoreMemory;
    capStoreMemory = {CountingAllocate, LoggingRelease};
    memoryLog = {};
  }
  void TearDown() override {
    CapStoreFree();
    capStoreMemory = saved;
  }
  CapStoreMemory saved{};
};

TEST_F(StoreMemoryTest, FailuresAreNumberedInOrderAndFreeWhatWasAllocated) {
  for (int failOn = 1; failOn <= 3; ++failOn) {
    memoryLog = {};
    memoryLog.failOn = failOn;
    EXPECT_EQ(CapStoreAlloc(), failOn);
    EXPECT_EQ(memoryLog.calls, failOn) << "no allocation after the failed one";
    EXPECT_EQ(memoryLog.given.size(), static_cast<size_t>(failOn - 1));
    std::vector<void*> freed = memoryLog.released;
    std::sort(freed.begin(), freed.end());
    std::vector<void*> given = memoryLog.given;
    std::sort(given.begin(), given.end());
    EXPECT_EQ(freed, given) << failOn;
    EXPECT_EQ(capStore.flags, nullptr);
    EXPECT_EQ(capStore.timer, nullptr);
    EXPECT_EQ(capStore.data, nullptr);
  }
}

TEST_F(StoreMemoryTest, ArraysAreAllocatedFlagsTimerDataAndFreedDataFlagsTimer) {
  ASSERT_EQ(CapStoreAlloc(), 0);
  ASSERT_EQ(memoryLog.given.size(), 3u);
  EXPECT_EQ(memoryLog.given[0], capStore.flags);
  EXPECT_EQ(memoryLog.given[1], capStore.timer);
  EXPECT_EQ(memoryLog.given[2], capStore.data);
  std::vector<void*> order = {capStore.data, capStore.flags, capStore.timer};
  CapStoreFree();
  EXPECT_EQ(memoryLog.released, order);
}

}  // namespace
