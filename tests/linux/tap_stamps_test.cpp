// Time stamps in tap mode: the application's bytes at the line's pace from their write, the
// device's as in the passive mode, and a chunk that begins a message after the other side.
#include "platform/linux/sources/tap/tap_stamps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Times = std::vector<uint64_t>;
constexpr uint64_t C = 1000;  // a character time

TEST(TapStamps, WrittenBytesGoAtTheLinesPaceFromTheirWrite) {
  struct Case {
    const char* name;
    uint64_t writeNs, lastNs;
    size_t k;
    Times times;
  } cases[] = {
      {"first on the line", 5000, 0, 3, {5000, 6000, 7000}},
      {"the line idle", 50000, 10000, 2, {50000, 51000}},
      {"the line still busy: after its last byte", 10500, 10000, 2, {11000, 12000}},
      {"a burst behind a burst", 10000, 40000, 2, {41000, 42000}},
  };
  for (const auto& c : cases) {
    Times out(c.k);
    TapWriteTimes(c.writeNs, c.lastNs, C, c.k, out.data());
    EXPECT_EQ(out, c.times) << c.name;
  }
}

TEST(TapStamps, ReadCharactersAreSpreadAsPassiveUnlessTheLineIsAhead) {
  struct Case {
    const char* name;
    uint64_t readNs, floorNs, lastNs;
    size_t k;
    Times times;
  } cases[] = {
      {"spread back from the read", 20000, 5000, 4000, 3, {18000, 19000, 20000}},
      {"never before the floor", 20000, 19500, 4000, 3, {19500, 19500, 20000}},
      {"the previous character is still to come", 20000, 30000, 30000, 2, {31000, 32000}},
  };
  for (const auto& c : cases) {
    Times out(c.k);
    TapReadTimes(c.readNs, c.floorNs, c.lastNs, C, c.k, out.data());
    EXPECT_EQ(out, c.times) << c.name;
  }
}

TEST(TapStamps, AMessageThatBeginsBeforeTheOtherSideEndsFollowsIt) {
  constexpr uint64_t T = 100000;  // a character time about 115200 Bd's, as long as the slack
  struct Case {
    const char* name;
    Times times;
    uint64_t ownLast, otherLast;
    bool moved;
    Times after;
  } cases[] = {
      {"an answer read before the request's stamps are over",
       {3 * T, 4 * T},
       0,
       9 * T,
       true,
       {9 * T + 1, 10 * T + 1}},
      {"after a pause of its line",
       {50 * T, 51 * T},
       40 * T,
       60 * T,
       true,
       {60 * T + 1, 61 * T + 1}},
      {"its line goes on talking", {43 * T, 44 * T}, 42 * T, 60 * T, false, {43 * T, 44 * T}},
      {"three characters and the slack after its line",
       {46 * T, 47 * T},
       42 * T,
       60 * T,
       false,
       {46 * T, 47 * T}},
      {"after the other side: as it is", {70 * T, 71 * T}, 0, 60 * T, false, {70 * T, 71 * T}},
      {"the other side never spoke", {3 * T}, 0, 0, false, {3 * T}},
  };
  for (const auto& c : cases) {
    Times t = c.times;
    EXPECT_EQ(TapTakeTurn(t.data(), t.size(), c.ownLast, c.otherLast, T), c.moved) << c.name;
    EXPECT_EQ(t, c.after) << c.name;
  }
}

TEST(TapStamps, TheAlarmIsSetAgainOnlyWhenTheTimeSetNoLongerServes) {
  constexpr uint64_t N = UINT64_MAX, L = 4000;  // none; how late a due character may go
  struct Case {
    const char* name;
    uint64_t armed, due, exact, at;
  } cases[] = {
      {"nothing set, nothing waits", 0, N, N, 0},
      {"nothing waits: the one set stays", 7000, N, N, 7000},
      {"a character waits: set after it, as late as it may be", 0, 10000, N, 14000},
      {"the time set is within the character's leeway", 12000, 10000, N, 12000},
      {"at the end of it", 14000, 10000, N, 14000},
      {"the stream went on past it", 14000, 15000, N, 19000},
      {"set before the character", 9000, 10000, N, 14000},
      {"an exact time is kept", 0, N, 8000, 8000},
      {"an exact time before the leeway's end", 0, 10000, 12000, 12000},
      {"an exact time before the character", 0, 10000, 6000, 6000},
      {"the time set is later than an exact one", 12000, 10000, 11000, 11000},
      {"the time set serves both", 10500, 10000, 11000, 10500},
      {"the leeway ends past the clock's end", 0, N - 10, N, N - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TapAlarmNs(c.armed, c.due, c.exact, L), c.at) << c.name;
}

}  // namespace
