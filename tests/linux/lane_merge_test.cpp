// Delivery's run paths against their references: reads queued with PushRun as with one Push
// per character, and both lanes taken by runs as one character at a time; the same order,
// times, counts and fills, across block edges and at the lanes' bounds.
#include "platform/linux/machine/lane_merge.h"

#include <gtest/gtest.h>

#include <random>

#include "support/lane_scenario.h"

namespace {

TEST(LaneRuns, EqualOnePushAndOneTakeAtATimeOnRandomScenarios) {
  const size_t kBounds[3] = {64, 1000, 3 * CharQueue::BLOCK_CHARS};
  uint64_t dropped = 0, longest = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(20 + rng() % 400);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::vector<LaneOp> ops = LaneOpDecoder(bytes.data(), bytes.size()).Decode();
    size_t bound = kBounds[seed % 3];
    LaneOutcome each = LaneRunScenario(ops, bound, LanePath::Each);
    LaneOutcome runs = LaneRunScenario(ops, bound, LanePath::Runs);
    ASSERT_EQ(LaneDiff(each, runs), "") << "seed " << seed;
    dropped += each.dropped[0] + each.dropped[1];
    longest = std::max(longest, each.queued[0]);
  }
  // The scenarios reach the bounds and cross blocks.
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(longest, CharQueue::BLOCK_CHARS);
}

// The order itself, on both paths: the earlier first, ties to COM2, a port alone only up to
// the other's watermark.
TEST(LaneRuns, TakeTheEarlierFirstAndALonePortOnlyUpToTheOthersWatermark) {
  auto read = [](int port, std::vector<uint64_t> ns) {
    LaneOp op;
    op.port = port;
    op.ns = ns;
    for (size_t i = 0; i < ns.size(); ++i) op.eb.push_back(static_cast<uint16_t>(port * 16 + i));
    return op;
  };
  auto take = [](uint64_t w1, uint64_t w2) {
    LaneOp op;
    op.kind = LaneOp::Take;
    op.most = 100;
    op.watermark[0] = w1;
    op.watermark[1] = w2;
    return op;
  };
  struct Case {
    const char* name;
    std::vector<LaneOp> ops;
    std::vector<int> coms;  // of the characters taken, in order
  } cases[] = {
      {"woven by time", {read(0, {10, 30}), read(1, {20, 40}), take(0, 0)}, {1, 2, 1}},
      {"a tie goes to COM2", {read(0, {10}), read(1, {10}), take(0, 0)}, {2}},
      {"alone up to the watermark", {read(0, {10, 20, 30}), take(0, 20)}, {1, 1}},
      {"a quiet port lets all go", {read(1, {5, 6}), take(LNX_NEVER, 0)}, {2, 2}},
      {"the other runs out, then its watermark holds",
       {read(0, {10, 50}), read(1, {20}), take(0, 40)},
       {1, 2}},
  };
  for (const Case& c : cases) {
    for (LanePath path : {LanePath::Each, LanePath::Runs}) {
      LaneOutcome o = LaneRunScenario(c.ops, 1000, path);
      std::vector<int> coms;
      for (const PortChar& ch : o.taken) coms.push_back(ch.com);
      EXPECT_EQ(coms, c.coms) << c.name;
    }
  }
}

}  // namespace
