// When the writer of a stream looks again (JnlSoon), against a manual clock: a timer for the
// time the gap runs out, one look once the clock is past it, the look's answer ending it or
// saying how far behind the ports are, looks without an answer asked again later and later,
// the cut of a message that goes on; and the sink's wake-ups the writer asks for.
#include "platform/linux/journal/journal_soon.h"

#include <gtest/gtest.h>
#include <poll.h>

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

bool Readable(int fd) {
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, 0) != 1) return false;
  uint64_t v;
  return read(fd, &v, sizeof v) == sizeof v;
}

// The writer is woken once by the next item or the next Through it asked for, and not by the
// runs and Throughs that follow while it has not asked again.
TEST(JnlSoon, TheSinkWakesTheWriterOnceWhenAsked) {
  LinuxBoard board;
  JnlSink sink(board);
  ASSERT_EQ(sink.Open(), 0);
  LineChar c{1000, LineEvent::Data, 0x41};
  board.Disable();
  sink.Take(1, &c, 1);
  sink.Through(1000);
  board.Enable();
  EXPECT_FALSE(Readable(sink.WakeFd())) << "not asked";
  EXPECT_TRUE(sink.WakeOnNextItem()) << "an item is there already";
  sink.Queue().Pop(sink.Queue().Available());
  EXPECT_FALSE(sink.WakeOnNextItem());
  sink.WakeOnNextThrough();
  board.Disable();
  sink.Take(1, &c, 1);
  EXPECT_TRUE(Readable(sink.WakeFd())) << "the next item";
  sink.Take(1, &c, 1);
  sink.Through(2000);
  EXPECT_TRUE(Readable(sink.WakeFd())) << "the next Through";
  sink.Through(3000);
  sink.Take(1, &c, 1);
  board.Enable();
  EXPECT_FALSE(Readable(sink.WakeFd())) << "once each";
}

}  // namespace
