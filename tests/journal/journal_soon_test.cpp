// When the writer of a stream looks again (JnlSoon), against a manual clock: a timer for the
// time the gap runs out, one look once the clock is past it, the look's answer ending it or
// saying how far behind the ports are, looks without an answer asked again later and later,
// a message that goes on looked at less often, the cut; and the sink's wake-ups the writer
// asks for.
#include "platform/linux/journal/journal_soon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/journal/journal_sink.h"
#include "platform/linux/machine/linux_board.h"

namespace {

constexpr uint64_t kNone = JNL_SOON_NONE;

constexpr uint64_t Us(double us) {
  return static_cast<uint64_t>(us * 1000);
}

struct Step {
  JnlSoonFacts facts;  // now, through, need, cut
  JnlSoonPlan plan;    // look, wake, hear items
};

TEST(JnlSoon, LooksOnceTheGapHasRunOutAndNeverEndsByTheClock) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing open: no timer, woken by the next item",
       {{{Us(100), Us(90), kNone, kNone}, {false, kNone, true}}}},
      {"a quiet line: a timer for the gap, one look past it, its answer ends the message",
       {{{Us(1000), Us(1000), Us(2751), Us(51001)}, {false, Us(2751), false}},
        {{Us(2760), Us(1000), Us(2751), Us(51001)}, {true, Us(7760), false}},
        {{Us(2780), Us(1000), Us(2751), Us(51001)}, {false, Us(7760), false}},
        {{Us(2800), Us(2790), kNone, kNone}, {false, kNone, true}}}},
      {"an answer short of need: the next look once the ports' lag has passed",
       {{{Us(10000), Us(8000), Us(9000), kNone}, {true, Us(15000), false}},
        {{Us(10100), Us(8500), Us(9000), kNone}, {false, Us(10600), false}},
        {{Us(10600), Us(8500), Us(9000), kNone}, {true, Us(15600), false}},
        {{Us(10700), Us(10650), kNone, kNone}, {false, kNone, true}}}},
      {"no answer: asked again after 5 ms, doubling up to 100 ms",
       {{{Us(2000), Us(500), Us(1000), kNone}, {true, Us(7000), false}},
        {{Us(7000), Us(500), Us(1000), kNone}, {true, Us(17000), false}},
        {{Us(17000), Us(500), Us(1000), kNone}, {true, Us(37000), false}},
        {{Us(37000), Us(500), Us(1000), kNone}, {true, Us(77000), false}},
        {{Us(77000), Us(500), Us(1000), kNone}, {true, Us(157000), false}},
        {{Us(157000), Us(500), Us(1000), kNone}, {true, Us(257000), false}},
        {{Us(257000), Us(500), Us(1000), kNone}, {true, Us(357000), false}}}},
      {"a byte of the same message after the look: a timer for its own gap, no look",
       {{{Us(2000), Us(100), Us(1850), kNone}, {true, Us(7000), false}},
        {{Us(2100), Us(2050), Us(3900), kNone}, {false, Us(3900), false}},
        {{Us(3950), Us(2050), Us(3900), kNone}, {true, Us(8950), false}}}},
      {"a message that goes on: looked at after 2 ms, 4 ms, then every 8 ms, then its end",
       {{{Us(1000), Us(1000), Us(2751), Us(51001)}, {false, Us(2751), false}},
        {{Us(2751), Us(2700), Us(4500), Us(51001)}, {false, Us(4751), false}},
        {{Us(4751), Us(4700), Us(6500), Us(51001)}, {false, Us(8751), false}},
        {{Us(8751), Us(8700), Us(10500), Us(51001)}, {false, Us(16751), false}},
        {{Us(16751), Us(16700), Us(18500), Us(51001)}, {false, Us(24751), false}},
        {{Us(24751), Us(19000), Us(20000), Us(51001)}, {true, Us(29751), false}}}},
      {"... but a new message after one that ended has the timer for its own gap",
       {{{Us(1000), Us(1000), Us(2751), Us(51001)}, {false, Us(2751), false}},
        {{Us(2751), Us(2700), Us(6000), Us(54250)}, {false, Us(6000), false}}}},
      {"the cut of the oldest open message comes first",
       {{{Us(1000), Us(1000), Us(5000), Us(3000)}, {false, Us(3000), false}},
        {{Us(6000), Us(5500), Us(7000), Us(6500)}, {false, Us(6500), false}},
        {{Us(7100), Us(5500), Us(7000), Us(7500)}, {true, Us(7500), false}}}},
  };
  for (const Case& c : cases) {
    JnlSoon soon;
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(soon.Next(c.steps[i].facts), c.steps[i].plan) << c.name << ", step " << i;
  }
}

bool Readable(int fd, int timeoutMs = 0) {
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, timeoutMs) != 1) return false;
  uint64_t v;
  return read(fd, &v, sizeof v) == sizeof v;
}

// The writer's timer is set by the next item, or its wake-up fd signalled by the next Through
// it asked for; once each, not by the runs and Throughs that follow while it has not asked
// again.
TEST(JnlSoon, TheSinkWakesTheWriterOnceWhenAsked) {
  LinuxBoard board;
  JnlSink sink(board);
  ASSERT_EQ(sink.Open(), 0);
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  ASSERT_GE(timer, 0);
  LineChar c{1000, LineEvent::Data, 0x41};
  auto take = [&](uint64_t through) {
    board.Disable();
    sink.Take(1, &c, 1);
    if (through) sink.Through(through);
    board.Enable();
  };
  take(1000);
  EXPECT_FALSE(Readable(sink.WakeFd())) << "not asked";
  const uint64_t delayNs = 100000000;
  EXPECT_TRUE(sink.WakeAfterNextItem(timer, delayNs)) << "an item is there already";
  sink.Queue().Pop(sink.Queue().Available());
  EXPECT_FALSE(sink.WakeAfterNextItem(timer, delayNs));
  take(0);
  EXPECT_FALSE(Readable(timer)) << "not before its delay";
  EXPECT_TRUE(Readable(timer, 2000)) << "the next item set the timer";
  take(0);
  EXPECT_FALSE(Readable(timer, 150)) << "once";
  sink.WakeOnNextThrough();
  take(2000);
  EXPECT_TRUE(Readable(sink.WakeFd())) << "the next Through";
  take(3000);
  EXPECT_FALSE(Readable(sink.WakeFd())) << "once";
  EXPECT_FALSE(Readable(timer));
  close(timer);
}

}  // namespace
