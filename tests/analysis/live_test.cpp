// The analysis of the capture store: times from the store's words, the overflow rule's
// front, clearing and loading, events that left before they were seen, positions.
#include "analysis/live.h"

#include <gtest/gtest.h>

#include "live_fixture.h"

namespace {

TEST_F(LiveTest, MessagesAndReplyTimesComeFromTheStoresWords) {
  cfgAnalysis.protocol = CfgProtocol::Auto;
  Send(1, Rtu("03 00 00 00 02"));
  Send(2, Rtu("03 04 00 01 00 02"), 4 * kMs + 321 * kUs);
  Send(1, Rtu("03 00 00 00 02"), 80 * kMs);
  AnaSync();
  EXPECT_EQ(AnaPickedText(), "");  // two frames fit so far, the third may still grow
  AnaQuiet(10 * kMs);
  ASSERT_EQ(AnaMessageCount(), 3);
  const AnaMessage& answer = AnaMessageAt(1);
  EXPECT_EQ(answer.role, AnaRole::Answer);
  EXPECT_EQ(answer.check, AnaCheck::Ok);
  // The 8254 counts 1,193,182 a second: a time is exact to less than a clock (838 ns).
  EXPECT_NEAR(static_cast<double>(answer.replyNs), 4321e3, 838 * 2);
  EXPECT_NEAR(static_cast<double>(AnaMessageAt(2).silenceNs), 80e6, 838 * 2);
  EXPECT_EQ(AnaStoreIndex(answer), 8);
  EXPECT_EQ(AnaStoreLastIndex(answer), 16);
  EXPECT_EQ(AnaMessageSummary(answer), "slave 17 fn 3 read holding registers, 4 bytes: 1 2");
  EXPECT_EQ(AnaPickedText(), "Modbus RTU");
}

TEST_F(LiveTest, MessagesWhoseFirstEventLeftTheStoreAreForgottenAndTheRestKeepTheirBytes) {
  cfgSettings.minFreeKb = 1;  // at 130048 events the newest 2048 are kept
  cfgSettings.rescueKb = 2;
  cfgAnalysis.protocol = CfgProtocol::None;
  uint64_t before = 0;
  for (int i = 0; capStore.front == 0; ++i) {
    Send(1 + i % 2, std::vector<uint8_t>(5, static_cast<uint8_t>(i)));
    if (i % 50 == 0) AnaSync();
    before = i;
  }
  AnaSync();
  EXPECT_GE(capStore.count, 2048);
  EXPECT_LT(capStore.count, 2048 + 5);
  int32_t n = AnaMessageCount();
  ASSERT_GT(n, 300);
  EXPECT_LE(n, 2048 / 5 + 1);
  const AnaMessage& first = AnaMessageAt(0);
  EXPECT_GE(AnaStoreIndex(first), 0);
  EXPECT_GT(first.number, before - 500);  // numbers go on since the store's start
  for (int32_t i = 0; i < n; ++i) {
    const AnaMessage& m = AnaMessageAt(i);
    AnaBytes b = AnaMessageBytes(m);
    ASSERT_EQ(b.size(), m.length);
    // The bytes a message has are those the store holds at its indices.
    int32_t at = AnaStoreIndex(m);
    ASSERT_GE(at, 0);
    EXPECT_EQ(capStore.data[at], b[0]) << i;
    EXPECT_EQ(capStore.data[AnaStoreLastIndex(m)], b.back()) << i;
    EXPECT_EQ(AnaMessageOfEvent(at), i);
  }
  EXPECT_GT(AnaStatsOf(1).messages + AnaStatsOf(2).messages, static_cast<uint64_t>(n));
}

TEST_F(LiveTest, ClearingOrLoadingStartsAfresh) {
  Send(1, Rtu("03 00 00 00 02"));
  Send(2, Rtu("83 02"), 3 * kMs);
  AnaQuiet(10 * kMs);
  EXPECT_EQ(AnaStatsOf(2).exceptions, 1u);
  CapStoreReset();
  EXPECT_EQ(AnaMessageCount(), 0);
  EXPECT_EQ(AnaStatsOf(2).exceptions, 0u);
  Send(2, Hex("01 02"), 2000 * kMs);
  EXPECT_EQ(AnaMessageCount(), 1);
  EXPECT_EQ(AnaMessageAt(0).number, 0u);
  EXPECT_EQ(AnaMessageAt(0).silenceNs, ANA_NONE);  // nothing before it in this store
  // A capture file loaded over it: the same count, other events.
  CapStoreLoaded(capStore.count);
  EXPECT_EQ(AnaMessageCount(), 1);
  EXPECT_EQ(AnaStatsOf(2).bytes, 2u);
  // Emptied behind the counters' back (a hand-set count): the analysis notices too.
  capStore.count = 0;
  EXPECT_EQ(AnaMessageCount(), 0);
}

TEST_F(LiveTest, EventsThatLeftBeforeTheyWereSeenAreSkipped) {
  cfgSettings.minFreeKb = 1;
  cfgSettings.rescueKb = 0;  // the rule empties the store
  Send(1, Rtu("03 00 00 00 02"));
  AnaSync();
  while (capStore.front == 0) Send(2, Hex("55"), 0);
  Send(1, Rtu("03 00 00 00 02"), 50 * kMs);
  AnaQuiet(10 * kMs);
  ASSERT_GE(AnaMessageCount(), 1);
  const AnaMessage& last = AnaMessageAt(AnaMessageCount() - 1);
  EXPECT_EQ(last.com, 1);
  EXPECT_EQ(last.check, AnaCheck::Ok);
  EXPECT_EQ(AnaStoreLastIndex(last), capStore.count - 1);
}

TEST_F(LiveTest, AQuietLineEndsTheLastMessageAndTimesOutItsRequest) {
  Send(1, Rtu("03 00 00 00 02"));
  AnaSync();
  EXPECT_TRUE(AnaMessageAt(0).flags & ANA_OPEN);
  AnaQuiet(5 * kMs);
  EXPECT_FALSE(AnaMessageAt(0).flags & ANA_OPEN);
  EXPECT_EQ(AnaMessageAt(0).check, AnaCheck::Ok);
  EXPECT_FALSE(AnaMessageAt(0).flags & ANA_UNANSWERED);
  AnaQuiet(1100 * kMs);
  EXPECT_TRUE(AnaMessageAt(0).flags & ANA_UNANSWERED);
}

TEST_F(LiveTest, ARestartTakesTheNewSettings) {
  cfgAnalysis.protocol = CfgProtocol::Lines;
  Send(1, Text("STATUS?\r\n"));
  Send(2, Text("OK\r\n"));
  AnaQuiet(10 * kMs);
  EXPECT_EQ(AnaMessageAt(0).protocol, CfgProtocol::Lines);
  cfgAnalysis.protocol = CfgProtocol::ModbusRtu;
  AnaRestart();
  ASSERT_EQ(AnaMessageCount(), 2);
  EXPECT_EQ(AnaMessageAt(0).check, AnaCheck::Bad);
  EXPECT_EQ(AnaPickedText(), "");  // not under auto
}

}  // namespace
