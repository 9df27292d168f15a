// Machine time and the store's words, against the real receive handler on the simulated PC:
// what it stores for an event at a time is what the conversion says, and the times made
// back from stored words make the handler store the same words again.
#include "files/journal_store.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/sim_fixture.h"

namespace {

struct Stored {
  uint16_t flags, timer;
  uint8_t data;
  bool operator==(const Stored&) const = default;
};

class JnlStoreTest : public SimPcTest {
 protected:
  // Delivers the event at ns and takes what the handler stored, if anything.
  bool Handler(int com, uint64_t ns, LineEvent event, uint8_t byte, Stored* out) {
    sim.DeliverAt(ns, com, event, byte);
    if (Queued() == 0) return false;
    *out = {FlagsAt(0), TimerAt(0), DataAt(0)};
    CapRingAdvance();
    return true;
  }
};

// Times on and beside the 8254's edges (half periods, ticks), across 14-bit tick wraps.
std::vector<uint64_t> Times(uint32_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> times;
  uint64_t clocks = 1;
  for (size_t i = 0; i < n; ++i) {
    switch (rng() % 6) {
      case 0:
        clocks = (clocks / 32768 + 1) * 32768 + rng() % 3 - (rng() % 2);  // at a half period
        break;
      case 1:
        clocks += rng() % 100;
        break;
      case 2:
        clocks += 65536 * (16383 + rng() % 3);  // about 15 minutes: the delta wraps
        break;
      case 3:
        clocks += 65536ull * 16384 * 2 + rng() % 65536;  // 31 minutes
        break;
      default:
        clocks += rng() % 200000;
        break;
    }
    times.push_back(SimMachine::NsOfClocks(clocks) + rng() % 838);
  }
  return times;
}

TEST_F(JnlStoreTest, EventsAreStoredAsTheHandlerStoresThem) {
  StartCapture();
  static constexpr LineEvent kEvents[] = {LineEvent::Data,   LineEvent::Data,    LineEvent::Break,
                                          LineEvent::Data,   LineEvent::Framing, LineEvent::Parity,
                                          LineEvent::Overrun};
  JnlToStore conv;
  conv.Section(0);
  std::vector<uint64_t> times = Times(7, 20000);
  size_t stored = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    int com = 1 + static_cast<int>(i % 3 == 0);
    LineEvent e = kEvents[i % 7];
    uint8_t byte = static_cast<uint8_t>(i * 31);
    Stored want{};
    bool handled = Handler(com, times[i], e, byte, &want);
    CapEvent got{};
    bool converted = conv.Take(com, times[i], e, byte, &got);
    ASSERT_EQ(converted, handled) << i;
    if (!handled) continue;
    ++stored;
    ASSERT_EQ(got.flags, want.flags) << i << " at " << times[i];
    ASSERT_EQ(got.timer, want.timer) << i << " at " << times[i];
    if (e == LineEvent::Data) {
      ASSERT_EQ(got.data, want.data) << i;
    }
  }
  EXPECT_GT(stored, times.size() / 2);
}

TEST_F(JnlStoreTest, TimesMadeFromStoredWordsGiveTheSameWords) {
  // Words the handler made, a tick delta of 0 after a wrap among them.
  std::vector<Stored> words;
  {
    StartCapture();
    Stored s;
    for (uint64_t ns : Times(11, 5000))
      if (Handler(1 + (ns & 1), ns, LineEvent::Data, static_cast<uint8_t>(ns), &s))
        words.push_back(s);
  }
  JnlFromStore from;
  std::vector<uint64_t> made;
  for (const Stored& w : words) made.push_back(from.Take(w.flags, w.timer));
  for (size_t i = 1; i < made.size(); ++i) ASSERT_LE(made[i - 1], made[i]) << i;

  // A fresh machine that gets the events at those times stores the same words.
  CapRingInit();
  SimMachine fresh;
  HwInstall(&fresh);
  StartCapture();
  JnlToStore conv;
  for (size_t i = 0; i < words.size(); ++i) {
    int com = words[i].flags & CAP_COM2 ? 2 : 1;
    fresh.DeliverAt(made[i], com, LineEvent::Data, words[i].data);
    ASSERT_EQ(Queued(), 1) << i;
    Stored again{FlagsAt(0), TimerAt(0), DataAt(0)};
    CapRingAdvance();
    ASSERT_EQ(again, words[i]) << i;
    CapEvent c{};
    ASSERT_TRUE(conv.Take(com, made[i], LineEvent::Data, words[i].data, &c));
    ASSERT_EQ(c.flags, words[i].flags) << i;
    ASSERT_EQ(c.timer, words[i].timer) << i;
  }
  HwInstall(&sim);
}

TEST(JnlStore, TimerWordsAtTheEdgesOfATick) {
  struct Case {
    uint64_t clocks;
    uint32_t ticks;
    uint16_t timer;
  } cases[] = {
      {0, 0, 0xFFFF},                          // the reload count read as 0, topped
      {1, 0, 0xFFFF},                          // 65536 - 1 clocks to the next tick
      {2, 0, 0xFFFE},     {32767, 0, 0x8001},  // OUT still high
      {32768, 0, 0x8000},                      // OUT low, the count at its reload again
      {65535, 0, 0x0001}, {65536, 1, 0xFFFF}, {65536ull * 70000 + 40000, 70000, 25536},
  };
  for (const Case& c : cases) {
    JnlStamp s = JnlStampAt(JnlNsOfClocks(c.clocks));
    EXPECT_EQ(s.ticks, c.ticks) << c.clocks;
    EXPECT_EQ(s.timer, c.timer) << c.clocks;
  }
}

TEST(JnlStore, AnotherRunGoesOnAlongTheWallClock) {
  JnlToStore conv;
  CapEvent e{};
  conv.Section(1000000000000ull);
  ASSERT_TRUE(conv.Take(1, 5000000000ull, LineEvent::Data, 1, &e));  // 5 s into run 1
  // Run 2 began 10 s after run 1 on the wall clock; its first event comes 1 s in, 6 s
  // (109.2 ticks) after the last one: on run 2's clock that is 5 s before its start, 92
  // ticks back from tick 0 (-91.03 rounded down), and the event lies in tick 18.
  conv.Section(1000000000000ull + 10000000000ull);
  EXPECT_EQ(conv.TicksTo(1000000000ull), 110);
  ASSERT_TRUE(conv.Take(2, 1000000000ull, LineEvent::Data, 2, &e));
  EXPECT_EQ(e.flags, CAP_COM2 | 110);
}

}  // namespace
