// The batch receive path against one interrupt per character: both must leave the same ring,
// drops, UART, interrupt controller and timer state, on random scenarios and wherever the
// batch path's conditions do not hold (where it must fall back).
#include <gtest/gtest.h>

#include <random>

#include "support/rx_scenario.h"

namespace {

// Every kind of line event, modem changes among them, at times that fall on and beside the
// timer's half-period edges (where the count reads 0) and across ticks; longer than the
// board's chunk of items.
std::vector<LineChar> MixedRun(uint64_t startClocks, int n) {
  static constexpr LineEvent kEvents[] = {LineEvent::Data,    LineEvent::Break,  LineEvent::Data,
                                          LineEvent::Framing, LineEvent::Parity, LineEvent::Data,
                                          LineEvent::Overrun, LineEvent::Modem,  LineEvent::Data};
  std::vector<LineChar> run;
  for (int i = 0; i < n; ++i) {
    uint64_t clocks = startClocks + static_cast<uint64_t>(i) * 8191;
    if (i % 5 == 0) clocks = (clocks / 32768 + 1) * 32768 + i % 3;  // 0, 1, 2 past an edge
    run.push_back({SimMachine::NsOfClocks(clocks), kEvents[i % 9], static_cast<uint8_t>(i * 7)});
  }
  return run;
}

struct Compared {
  RxOutcome each, batch;
  int batchRuns;
};

Compared RunBoth(const std::vector<RxOp>& ops) {
  Compared c;
  int eachRuns;
  c.each = RxRunScenario(ops, RxPath::Each, &eachRuns);
  c.batch = RxRunScenario(ops, RxPath::Batch, &c.batchRuns);
  return c;
}

TEST(SerRxBatch, EqualsOneInterruptPerCharacterOnRandomScenarios) {
  int batchRuns = 0, runs = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(50 + rng() % 700);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::vector<RxOp> ops = RxOpDecoder(bytes.data(), bytes.size()).Decode();
    Compared c = RunBoth(ops);
    ASSERT_EQ(RxDiff(c.each, c.batch), "") << "seed " << seed;
    batchRuns += c.batchRuns;
    for (const RxOp& op : ops)
      runs += (op.kind == RxOpKind::Run && !op.run.empty()) ||
              (op.kind == RxOpKind::Mixed && !op.mixed.empty());
  }
  // The scenarios reach both ways: most runs in the plain state, the rest falling back.
  EXPECT_GT(batchRuns, runs / 3);
  EXPECT_LT(batchRuns, runs);
}

// Both ports' characters alternating one by one, as delivery merges two chunks read together:
// one call takes them all by the batch handlers, and leaves what the interrupts leave.
TEST(SerRxBatch, AlternatingPortsGoAsOneMixedRun) {
  RxOp mixed(RxOpKind::Mixed);
  uint64_t ns = 1000000000;
  for (int i = 0; i < 200; ++i) {
    ns += 43402;  // half a character at 115200 Bd: the ports take turns
    LineEvent e = i % 37 == 5 ? LineEvent::Framing : LineEvent::Data;
    mixed.mixed.push_back({ns, e, static_cast<uint8_t>(i), static_cast<uint8_t>(1 + i % 2)});
  }
  Compared c = RunBoth({mixed, RxOp{RxOpKind::Take, 1, {}, 0, 90}, mixed});
  EXPECT_EQ(RxDiff(c.each, c.batch), "");
  EXPECT_EQ(c.batchRuns, 2);
}

TEST(SerRxBatch, TakenOnlyInThePlainReceiveStateAndEqualEitherWay) {
  auto out = [](uint16_t port, uint8_t value) { return RxOp{RxOpKind::Out, 1, {}, port, value}; };
  auto vec = [](int n, uint8_t choice) {
    return RxOp{RxOpKind::Vector, 1, {}, static_cast<uint16_t>(n), choice};
  };
  const RxOp disable{RxOpKind::Disable}, enable{RxOpKind::Enable};
  struct Case {
    const char* name;
    int com;
    std::vector<RxOp> before, after;
    bool batch;
  } cases[] = {
      {"plain COM1", 1, {}, {}, true},
      {"plain COM2", 2, {}, {}, true},
      {"handlers installed again", 1, {{RxOpKind::Reinstall}}, {}, true},
      {"IER without line status", 1, {out(0x3F9, 0x01)}, {out(0x3F9, 0x05)}, false},
      {"IER with THRE", 2, {out(0x2F9, 0x07)}, {out(0x2F9, 0x05)}, false},
      {"OUT2 off", 1, {out(0x3FC, 0x03)}, {out(0x3FC, 0x0B)}, false},
      {"DLAB set", 2, {out(0x2FB, 0x83)}, {out(0x2FB, 0x03)}, false},
      {"IRQ4 masked", 1, {out(0x21, 0xB8)}, {out(0x21, 0xA0)}, false},
      {"IRQ3 masked, COM1", 1, {out(0x21, 0xA8)}, {}, true},
      {"IRQ3 masked, COM2", 2, {out(0x21, 0xA8)}, {out(0x21, 0xA0)}, false},
      {"interrupts disabled", 1, {disable}, {enable}, false},
      {"timer latched", 1, {out(0x43, 0xC2)}, {}, false},
      {"vector replaced", 1, {vec(0x0C, 0)}, {vec(0x0C, 1)}, false},
      {"other port's handler", 2, {vec(0x0B, 1)}, {vec(0x0B, 2)}, false},
      {"handler put back", 1, {vec(0x0C, 0), vec(0x0C, 1)}, {}, true},
      {"other port's request masked",
       1,
       {out(0x21, 0xA8), {RxOpKind::Run, 2, MixedRun(65536 * 7, 1)}},
       {out(0x21, 0xA0)},
       true},
  };
  for (const Case& c : cases) {
    std::vector<RxOp> ops = c.before;
    ops.push_back({RxOpKind::Run, c.com, MixedRun(65536 * 7 + 100, 150)});
    ops.insert(ops.end(), c.after.begin(), c.after.end());
    ops.push_back({RxOpKind::Take, 1, {}, 0, 200});
    Compared r = RunBoth(ops);
    EXPECT_EQ(RxDiff(r.each, r.batch), "") << c.name;
    EXPECT_EQ(r.batchRuns, c.batch ? 1 : 0) << c.name;
  }
}

// A full ring and stop mode drop in the batch path as they do per interrupt; the time chain
// does not move for dropped events.
TEST(SerRxBatch, DropsWhenFullAndInStopModeAsPerInterrupt) {
  std::vector<LineChar> run = MixedRun(65536 * 3, 40);  // 28 events: data, breaks, framing
  struct Case {
    const char* name;
    std::vector<RxOp> ops;
    uint32_t dropped;
  } cases[] = {
      {"three free", {{RxOpKind::Backlog, 1, {}, 0, 3}, {RxOpKind::Run, 2, run}}, 25},
      {"full, taken, full again",
       {{RxOpKind::Backlog, 1, {}, 0, 0},
        {RxOpKind::Run, 2, run},
        {RxOpKind::Take, 1, {}, 0, 2},
        {RxOpKind::Run, 2, run}},
       54},
      {"stop mode on and off",
       {{RxOpKind::StopMode, 1, {}, 0, 1},
        {RxOpKind::Run, 2, run},
        {RxOpKind::StopMode, 1, {}, 0, 0},
        {RxOpKind::Run, 2, run}},
       0},
  };
  for (const Case& c : cases) {
    Compared r = RunBoth(c.ops);
    EXPECT_EQ(RxDiff(r.each, r.batch), "") << c.name;
    EXPECT_EQ(r.batch.dropped[1], c.dropped) << c.name;
    EXPECT_EQ(r.batch.dropped[0], 0u) << c.name;
  }
}

TEST(SerRxBatch, RegisteredWithTheHandlersAndRemovedWithThem) {
  SimMachine sim;
  CfgReset();
  CapRingInit();
  HwInstall(&sim);
  SerSaveUarts();
  SerInstallHandlers();
  EXPECT_EQ(sim.GetBatchVector(SER_COM1_VECTOR), &SerRxBatchCom1);
  EXPECT_EQ(sim.GetBatchVector(SER_COM2_VECTOR), &SerRxBatchCom2);
  // Without its batch handler a port's run goes one interrupt per character.
  SerHwSetBatchVector(SER_COM1_VECTOR, nullptr);
  EXPECT_FALSE(sim.DeliverRun(1, MixedRun(0, 3)));
  EXPECT_TRUE(sim.DeliverRun(2, MixedRun(0, 3)));
  EXPECT_EQ((capRing.head - capRing.tail) & CAP_RING_MASK, 6);
  SerRemoveHandlers();
  EXPECT_EQ(sim.GetBatchVector(SER_COM1_VECTOR), nullptr);
  EXPECT_EQ(sim.GetBatchVector(SER_COM2_VECTOR), nullptr);
  HwInstall(nullptr);
}

// The mixed handler stands only for the batch handlers registered when it was set: a port whose
// batch handler was replaced since gets that one, as the interrupts would reach the handler
// registered now.
TEST(SerRxBatch, TheMixedHandlerStandsOnlyForTheBatchHandlersItWasSetBeside) {
  SimMachine sim;
  CfgReset();
  CapRingInit();
  HwInstall(&sim);
  SerSaveUarts();
  SerInstallHandlers();
  static size_t replaced;
  replaced = 0;
  SerHwSetBatchVector(SER_COM1_VECTOR, [](const SerRxItem* items, size_t n) {
    replaced += n;
    SerRxBatchCom1(items, n);
  });
  std::vector<PortChar> chars;
  for (int i = 0; i < 10; ++i)
    chars.push_back({1000000000u + i * 43402u, LineEvent::Data, static_cast<uint8_t>(i),
                     static_cast<uint8_t>(1 + i % 2)});
  EXPECT_TRUE(sim.DeliverMixed(chars));
  EXPECT_EQ(replaced, 5u);
  EXPECT_EQ((capRing.head - capRing.tail) & CAP_RING_MASK, 10);
  SerRemoveHandlers();
  HwInstall(nullptr);
}

}  // namespace
