// Requests and answers on scripted exchanges: reply times, lost answers, late answers,
// answers to no one, broadcasts, two masters' worth of traffic, and the figures of it all.
#include <gtest/gtest.h>

#include "analysis_fixture.h"

namespace {

const std::vector<uint8_t> kRead = Rtu("03 00 00 00 02");
const std::vector<uint8_t> kAnswer = Rtu("03 04 00 01 00 02");

class Pairing : public ::testing::Test {
 protected:
  explicit Pairing(uint8_t master = 0) : t(ConfigOf(CfgProtocol::ModbusRtu, master)) {}
  const AnaMessage& M(size_t i) { return t.session.At(i); }
  TestLine t;
};

TEST_F(Pairing, AnAnswerPairsWithItsRequestAndItsReplyTimeIsTheSilenceBetween) {
  t.Send(1, kRead);
  t.Send(2, kAnswer, 4 * kMs + 321 * kUs);
  ASSERT_EQ(t.session.Count(), 2u);
  EXPECT_TRUE(M(1).flags & ANA_OPEN);  // more bytes may still join it: not yet decoded
  EXPECT_EQ(M(0).pair, ANA_NONE);
  t.Quiet(10 * kMs);
  EXPECT_FALSE(M(1).flags & ANA_OPEN);
  EXPECT_EQ(M(0).role, AnaRole::Request);
  EXPECT_EQ(M(1).role, AnaRole::Answer);
  EXPECT_EQ(M(0).pair, M(1).number);
  EXPECT_EQ(M(1).pair, M(0).number);
  EXPECT_EQ(M(1).replyNs, 4 * kMs + 321 * kUs);
  EXPECT_EQ(M(1).silenceNs, M(1).replyNs);
  EXPECT_FALSE(M(0).IsError() || M(1).IsError());
  EXPECT_EQ(t.session.Settled(), 2u);
}

TEST_F(Pairing, ARequestWithoutAnAnswerIsUnansweredOnceItsTimeoutHasPassed) {
  t.Send(1, kRead);
  t.Quiet(900 * kMs);
  EXPECT_FALSE(M(0).flags & ANA_UNANSWERED);
  EXPECT_EQ(t.session.Settled(), 0u);  // it may still be answered
  t.Quiet(200 * kMs);
  EXPECT_TRUE(M(0).flags & ANA_UNANSWERED);
  EXPECT_TRUE(M(0).IsError());
  EXPECT_EQ(t.session.Settled(), 1u);
  EXPECT_EQ(t.session.Stats(1).unanswered, 1u);
}

// Stamps as tap mode gives them through a pseudo-terminal: the short answer comes at once,
// its bytes closer than a character apart, and the next request's first byte ends both
// messages at once; the answer waits for its request to be decoded first.
TEST_F(Pairing, AnAnswerThatEndsBeforeItsRequestIsPairedAllTheSame) {
  t.Send(1, kRead);
  uint64_t ns = t.end;
  for (uint8_t b : Rtu("83 02")) t.Event(2, ns += t.CharNs(2) / 4, LineEvent::Data, b);
  t.Send(1, kRead, 20 * kMs);
  t.session.Finish();
  ASSERT_EQ(t.session.Count(), 3u);
  EXPECT_EQ(M(1).pair, M(0).number);
  EXPECT_TRUE(M(1).flags & ANA_EXCEPTION);
  EXPECT_FALSE(M(1).flags & ANA_UNEXPECTED);
  EXPECT_FALSE(M(0).flags & ANA_UNANSWERED);
}

TEST_F(Pairing, ANewRequestGivesTheWaitingOneUp) {
  t.Send(1, kRead);
  t.Send(1, Rtu("03 00 10 00 01"), 300 * kMs);
  t.Send(2, Rtu("03 02 00 07"), 5 * kMs);
  t.session.Finish();
  EXPECT_TRUE(M(0).flags & ANA_UNANSWERED);
  EXPECT_EQ(M(0).pair, ANA_NONE);
  EXPECT_EQ(M(2).pair, M(1).number);
  EXPECT_FALSE(M(1).flags & ANA_UNANSWERED);
}

TEST_F(Pairing, ALateAnswerIsPairedAndMarkedAndItsRequestUnanswered) {
  t.Send(1, kRead);
  t.Send(2, kAnswer, 1200 * kMs);
  t.session.Finish();
  EXPECT_TRUE(M(0).flags & ANA_UNANSWERED);
  EXPECT_TRUE(M(1).flags & ANA_LATE);
  EXPECT_TRUE(M(1).IsError());
  EXPECT_EQ(M(1).pair, M(0).number);
  EXPECT_EQ(M(1).replyNs, 1200 * kMs);
  EXPECT_EQ(t.session.Stats(1).unanswered, 1u);
  EXPECT_EQ(t.session.Stats(2).replies.Count(), 1u);
}

TEST_F(Pairing, AnAnswerOfAnotherSlaveAnswersNoOne) {
  t.Send(1, kRead);
  t.Send(2, Rtu("03 04 00 01 00 02", 18), 3 * kMs);
  t.Send(2, kAnswer, 3 * kMs);  // the right one still pairs
  t.session.Finish();
  EXPECT_TRUE(M(1).flags & ANA_UNEXPECTED);
  EXPECT_EQ(M(1).pair, ANA_NONE);
  EXPECT_EQ(M(2).pair, M(0).number);
}

TEST_F(Pairing, ABroadcastWaitsForNoAnswer) {
  t.Send(1, Rtu("06 00 01 00 03", 0));
  t.Quiet(3000 * kMs);
  t.session.Finish();
  EXPECT_TRUE(M(0).flags & ANA_BROADCAST);
  EXPECT_FALSE(M(0).flags & ANA_UNANSWERED);
}

TEST_F(Pairing, AnExceptionAnswerIsCountedAndShownAsAnError) {
  t.Send(1, Rtu("04 04 00 00 02"));
  t.Send(2, Rtu("84 02"), 2 * kMs);
  t.session.Finish();
  EXPECT_EQ(M(1).pair, M(0).number);
  EXPECT_TRUE(M(1).flags & ANA_EXCEPTION);
  EXPECT_TRUE(M(1).IsError());
  EXPECT_EQ(t.session.Stats(2).exceptions, 1u);
  EXPECT_EQ(t.session.Summary(M(1)),
            "slave 17 fn 132 read input registers exception 2 (illegal data address)");
}

// Two masters taking turns on one link: under auto the one that speaks first after a
// silence longer than the timeout is the master.
TEST_F(Pairing, UnderAutoTheMasterIsWhoSpeaksFirstAfterASilence) {
  for (int i = 0; i < 3; ++i) {
    t.Send(1, kRead, 50 * kMs);
    t.Send(2, kAnswer, 3 * kMs);
  }
  t.Send(2, Rtu("06 00 02 00 D7"), 1500 * kMs);
  t.Send(1, Rtu("06 00 02 00 D7"), 4 * kMs);
  t.Send(2, Rtu("06 00 03 00 01"), 50 * kMs);
  t.Send(1, Rtu("06 00 03 00 01"), 6 * kMs);
  t.session.Finish();
  ASSERT_EQ(t.session.Count(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    bool request = i % 2 == 0;
    EXPECT_EQ(M(i).role, request ? AnaRole::Request : AnaRole::Answer);
    EXPECT_EQ(M(i).pair, request ? M(i + 1).number : M(i - 1).number);
    EXPECT_FALSE(M(i).IsError());
  }
  EXPECT_EQ(M(7).replyNs, 4 * kMs);
  EXPECT_EQ(M(9).replyNs, 6 * kMs);
  EXPECT_EQ(t.session.Master(), 2);
}

class FixedMaster : public Pairing {
 protected:
  FixedMaster() : Pairing(1) {}
};

// With the master's port set, the other side's requests are answers to no one, and the
// answers they get are requests no one answers.
TEST_F(FixedMaster, TheOtherPortsRequestsAreAnswersToNoOne) {
  t.Send(1, kRead);
  t.Send(2, kAnswer, 3 * kMs);
  t.Send(2, Rtu("06 00 02 00 D7"), 1500 * kMs);
  t.Send(1, Rtu("06 00 02 00 D7"), 4 * kMs);
  t.session.Finish();
  EXPECT_EQ(M(1).pair, M(0).number);
  EXPECT_TRUE(M(2).flags & ANA_UNEXPECTED);
  EXPECT_EQ(M(3).role, AnaRole::Request);
  EXPECT_TRUE(M(3).flags & ANA_UNANSWERED);
}

TEST_F(Pairing, TextLinesPairByDirection) {
  TestLine lines(ConfigOf(CfgProtocol::Lines));
  lines.Send(1, Text("STATUS?\r\n"));
  lines.Send(2, Text("OK RUN\r\n"), 12 * kMs);
  lines.session.Finish();
  EXPECT_EQ(lines.session.At(1).pair, lines.session.At(0).number);
  EXPECT_EQ(lines.session.At(1).replyNs, 12 * kMs);
}

TEST_F(Pairing, ReplyTimesGiveMinimumMedianP99AndMaximum) {
  // 100 exchanges answered after 1..100 ms.
  for (uint64_t ms = 100; ms >= 1; --ms) {
    t.Send(1, kRead, 200 * kMs);
    t.Send(2, kAnswer, ms * kMs);
  }
  t.session.Finish();
  const AnaReplyTimes& r = t.session.Stats(2).replies;
  EXPECT_EQ(r.Count(), 100u);
  EXPECT_EQ(r.MinNs(), 1 * kMs);
  EXPECT_EQ(r.MaxNs(), 100 * kMs);
  // Within the histogram's 1/128 of the value.
  EXPECT_NEAR(static_cast<double>(r.QuantileNs(0.5)), 50e6, 50e6 / 128);
  EXPECT_NEAR(static_cast<double>(r.QuantileNs(0.99)), 99e6, 99e6 / 128);
  EXPECT_EQ(t.session.Stats(1).messages, 100u);
  EXPECT_EQ(t.session.Stats(2).bytes, 100u * kAnswer.size());
}

// Beyond the times kept one by one, the histogram: minimum and maximum exact, the rest
// within 1/128 of the value.
TEST(ReplyTimes, ManyTimesKeepTheirFiguresWithinTheHistogramsPrecision) {
  AnaReplyTimes r;
  EXPECT_EQ(r.QuantileNs(0.5), ANA_NONE);
  for (uint64_t us = 10000; us >= 1; --us) r.Add(us * kUs + 7);
  EXPECT_EQ(r.Count(), 10000u);
  EXPECT_EQ(r.MinNs(), 1 * kUs + 7);
  EXPECT_EQ(r.MaxNs(), 10000 * kUs + 7);
  EXPECT_NEAR(static_cast<double>(r.QuantileNs(0.5)), 5000e3, 5000e3 / 128);
  EXPECT_NEAR(static_cast<double>(r.QuantileNs(0.99)), 9900e3, 9900e3 / 128);
  EXPECT_NEAR(static_cast<double>(r.QuantileNs(0.001)), 10e3, 1e3);  // to the microsecond
}

}  // namespace
