// The order of a line change against the application's bytes: which state the link's facts
// lead to, when the device has sent all, and which line goes.
#include "platform/linux/sources/tap/tap_change.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = TapLineChange::State;

enum class Fact { Full, LinkEmpty, ReadEnds, Announced, Seen, Sent };

TEST(TapLineChange, TheLinksFactsLeadThroughTheStates) {
  struct Case {
    const char* name;
    std::vector<Fact> facts;
    std::vector<State> states;  // after each fact
  };
  const Case cases[] = {
      {"a change in a flowing link waits for the device",
       {Fact::Announced, Fact::Sent},
       {State::Draining, State::Flowing}},
      {"announced while backed up: the link is taken first, until it is empty",
       {Fact::Full, Fact::Announced, Fact::Full, Fact::LinkEmpty, Fact::Sent},
       {State::BackedUp, State::TakingLink, State::TakingLink, State::Draining, State::Flowing}},
      {"taking ends with the read (the buffer at its most): still backed up after the change",
       {Fact::Full, Fact::Announced, Fact::ReadEnds, Fact::Sent},
       {State::BackedUp, State::TakingLink, State::Draining, State::BackedUp}},
      {"seen otherwise while backed up: nothing is taken ahead",
       {Fact::Full, Fact::Seen, Fact::ReadEnds, Fact::Sent},
       {State::BackedUp, State::Draining, State::Draining, State::BackedUp}},
      {"a read that finds the link empty ends the backlog",
       {Fact::Full, Fact::ReadEnds, Fact::LinkEmpty, Fact::Announced},
       {State::BackedUp, State::BackedUp, State::Flowing, State::Draining}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TapLineChange change;
    uint32_t baud = 1200;
    for (size_t i = 0; i < c.facts.size(); ++i) {
      switch (c.facts[i]) {
        case Fact::Full:
          change.Full();
          break;
        case Fact::LinkEmpty:
          change.LinkEmpty();
          break;
        case Fact::ReadEnds:
          change.ReadEnds();
          break;
        case Fact::Announced:
        case Fact::Seen:
          EXPECT_TRUE(change.Seen({baud *= 2, false}, c.facts[i] == Fact::Announced));
          break;
        case Fact::Sent:
          ASSERT_TRUE(change.Sent({}, 0));  // a pseudo-terminal: nothing to wait for
          EXPECT_EQ(change.Apply().baud, baud);
          break;
      }
      EXPECT_EQ(change.Now(), c.states[i]) << "after fact " << i;
      EXPECT_EQ(change.ReadsLink(), c.states[i] != State::Draining);
    }
  }
}

// The device's queue, then where its driver cannot tell of the transmitter, its FIFO counted
// from when the queue was first seen empty; the alarm's time for each look.
TEST(TapLineChange, TheLineGoesOnceTheDeviceHasSentAll) {
  const uint64_t c = 1000;  // ns a character
  TapLineChange change;
  EXPECT_EQ(change.CheckNs(), 0u);
  ASSERT_TRUE(change.Seen({9600, false}, true));
  EXPECT_FALSE(change.Sent({3, -1, 16, c, 0}, 100));  // 3 queued
  EXPECT_EQ(change.CheckNs(), 100 + 3 * c);
  EXPECT_FALSE(change.Sent({0, -1, 16, c, 0}, 3100));  // the FIFO's 16 characters from here
  EXPECT_EQ(change.CheckNs(), 3100 + 16 * c);
  EXPECT_FALSE(change.Sent({0, -1, 16, c, 0}, 13100));
  EXPECT_EQ(change.CheckNs(), 3100 + 16 * c);
  ASSERT_TRUE(change.Seen({19200, true}, true));  // a second change replaces the first
  EXPECT_TRUE(change.Sent({0, -1, 16, c, 0}, 19100));
  TapAppLine line = change.Apply();
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_TRUE(line.twoStopBits);
  EXPECT_EQ(change.CheckNs(), 0u);

  EXPECT_FALSE(change.Seen({19200, true}, true));       // the same line is no change
  ASSERT_TRUE(change.Seen({0, false}, true));           // B0: the rate stays
  EXPECT_FALSE(change.Sent({0, -1, 16, c, 0}, 20000));  // a new drain counts anew
  EXPECT_EQ(change.CheckNs(), 20000 + 16 * c);
  ASSERT_TRUE(change.Sent({0, 1, 16, c, 0}, 20001));  // the transmitter says it is empty
  line = change.Apply();
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_FALSE(line.twoStopBits);
}

}  // namespace
