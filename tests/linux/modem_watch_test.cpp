// The modem lines' watch through a fake ioctl layer standing in for the driver (as the
// low-latency tests stand in for theirs): changes stamped as they come, a burst that one wake-up
// merged, a driver without TIOCMIWAIT looked at in turns, a device without modem lines not
// watched, a change in the gap before the kernel's wait, a slow TIOCMGET, a device that fails,
// and a stop that never hangs on a wait that blocks in the kernel.
#include "platform/linux/ports/modem_watch.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/machine/linux_board.h"
#include "support/fake_modem.h"

namespace {

using Clock = std::chrono::steady_clock;

class ModemWatchTest : public ::testing::Test {
 protected:
  LinuxBoard board;  // the clock, and a source to wake (none here)
  FakeModem kernel;
  TtyModemIo io = kernel.Io();
  ModemWatch watch{board.Host(), 1};

  // Changes handed over until there are n, or the time is up.
  std::vector<ModemChange> Take(size_t n, int timeoutMs = 2000) {
    std::vector<ModemChange> got;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ModemChange c[ModemWatch::RING];
    while (got.size() < n && Clock::now() < end) {
      size_t k = watch.Take(c, ModemWatch::RING);
      got.insert(got.end(), c, c + k);
      if (k == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return got;
  }
  // Nothing more is handed over for a while.
  bool Quiet(int ms = 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ModemChange c[ModemWatch::RING];
    return watch.Take(c, ModemWatch::RING) == 0;
  }
  void StartFound(int lines, bool outputs = false) {
    kernel.tiocm = lines;
    ASSERT_TRUE(watch.Start(7, &io, outputs));
    std::vector<ModemChange> found = Take(1);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].lines & LINE_FOUND, LINE_FOUND);
    ASSERT_TRUE(kernel.Until([&] { return kernel.waits >= 1; }));
  }
};

TEST(TtyModemSteps, EachChangeInTheOrderItCameAsFarAsTheCountersTell) {
  const TtyModemCounts zero;
  auto c = [](uint32_t cts, uint32_t dsr, uint32_t dcd, uint32_t rng) {
    TtyModemCounts k;
    k.cts = cts;
    k.dsr = dsr;
    k.dcd = dcd;
    k.rng = rng;
    return k;
  };
  struct Case {
    const char* name;
    uint8_t before, now;
    bool counters;
    TtyModemCounts is;
    std::vector<uint8_t> steps;
  } cases[] = {
      {"nothing changed", LINE_CTS, LINE_CTS, true, zero, {}},
      {"one change", 0, LINE_CTS, true, c(1, 0, 0, 0), {LINE_CTS}},
      {"two lines at once", 0, LINE_CTS | LINE_DSR, true, c(1, 1, 0, 0), {LINE_CTS | LINE_DSR}},
      {"no counters: the state alone", 0, LINE_DCD, false, zero, {LINE_DCD}},
      {"came and went", LINE_CTS, LINE_CTS, true, c(2, 0, 0, 0), {0, LINE_CTS}},
      {"changed, and a pulse before", 0, LINE_CTS, true, c(3, 0, 0, 0), {LINE_CTS, 0, LINE_CTS}},
      {"an odd count beyond the state: one more",
       LINE_DSR,
       LINE_DSR,
       true,
       c(0, 1, 0, 0),
       {0, LINE_DSR}},
      {"counted less than the state shows (RI coming on, 8250)", 0, LINE_RI, true, zero, {LINE_RI}},
      {"a pulse beside a change",
       LINE_CTS,
       LINE_CTS | LINE_DCD,
       true,
       c(0, 2, 1, 0),
       {LINE_CTS | LINE_DSR, LINE_CTS, LINE_CTS | LINE_DCD}},
      {"a flood: four pulses shown",
       0,
       0,
       true,
       c(100, 0, 0, 0),
       {LINE_CTS, 0, LINE_CTS, 0, LINE_CTS, 0, LINE_CTS, 0}},
      {"an output set on the device", LINE_DTR | LINE_RTS, LINE_DTR, true, zero, {LINE_DTR}},
  };
  for (const Case& k : cases) {
    uint8_t out[TTY_MODEM_MAX_STEPS];
    size_t n = TtyModemSteps(k.before, k.now, k.counters ? &zero : nullptr,
                             k.counters ? &k.is : nullptr, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), k.steps) << k.name;
  }
}

TEST(TtyModemLinesOf, InputsAlwaysOutputsWhereTheyCount) {
  int all = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG | TIOCM_DTR | TIOCM_RTS | TIOCM_LE;
  EXPECT_EQ(TtyModemLinesOf(all, false), LINE_INPUTS);
  EXPECT_EQ(TtyModemLinesOf(all, true), LINE_INPUTS | LINE_OUTPUTS);
  EXPECT_EQ(TtyModemLinesOf(TIOCM_CAR, false), LINE_DCD);
  EXPECT_EQ(TtyModemLinesOf(TIOCM_RNG, false), LINE_RI);
}

// The first look gives the lines as found; each change after comes stamped between the moment
// it was made and the moment it was taken; between changes the thread only waits in the
// kernel (no look, no wake-up).
TEST_F(ModemWatchTest, EachChangeIsStampedAsItComesAndIdleCostsNothing) {
  uint64_t before = board.ClockNs();
  kernel.tiocm = TIOCM_DSR;
  ASSERT_TRUE(watch.Start(7, &io, false));
  std::vector<ModemChange> found = Take(1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].lines, LINE_DSR | LINE_FOUND);
  EXPECT_GE(found[0].ns, before);
  EXPECT_TRUE(watch.Watching());

  const int steps[] = {TIOCM_DSR | TIOCM_CTS, TIOCM_CTS, TIOCM_CTS | TIOCM_CAR | TIOCM_RNG, 0};
  for (int lines : steps) {
    uint64_t set = board.ClockNs();
    kernel.Set(lines);
    std::vector<ModemChange> got = Take(1);
    uint64_t taken = board.ClockNs();
    ASSERT_EQ(got.size(), 1u) << lines;
    EXPECT_EQ(got[0].lines, TtyModemLinesOf(lines, false)) << lines;
    EXPECT_GE(got[0].ns, set);
    EXPECT_LE(got[0].ns, taken);
  }
  EXPECT_TRUE(Quiet());  // the look 1 ms after the last change found nothing new
  int gets;
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    gets = kernel.gets;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> g(kernel.mu);
  EXPECT_EQ(kernel.gets, gets);
}

// Changes quicker than the thread wakes: the counters say what the one look cannot see.
TEST_F(ModemWatchTest, ABurstOneWakeUpMergedComesAsItsChanges) {
  StartFound(0);
  TtyModemCounts extra;
  extra.dcd = 2;  // DCD dropped and came back meanwhile
  kernel.Set(TIOCM_CTS | TIOCM_CAR, extra);
  std::vector<ModemChange> got = Take(3);
  ASSERT_EQ(got.size(), 3u);
  // The state just after the wake-up is the last; before it, DCD went on and off.
  EXPECT_EQ(got[0].lines, LINE_DCD);
  EXPECT_EQ(got[1].lines, 0);
  EXPECT_EQ(got[2].lines, LINE_CTS | LINE_DCD);
  EXPECT_EQ(got[0].ns, got[2].ns);
  EXPECT_TRUE(Quiet());
}

TEST_F(ModemWatchTest, ADriverWithoutTiocmiwaitIsLookedAtInTurns) {
  kernel.waitErr = ENOTTY;
  StartFound(TIOCM_CTS);
  uint64_t set = board.ClockNs();
  kernel.Set(0);
  std::vector<ModemChange> got = Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, 0);
  EXPECT_GE(got[0].ns, set);
  EXPECT_LE(got[0].ns, set + ModemWatch::POLL_NS + 50'000'000);  // the next turn (a slack)
  std::lock_guard<std::mutex> g(kernel.mu);
  EXPECT_EQ(kernel.waits, 1);  // asked once
}

// A pseudo-terminal (the real one) and a driver without TIOCMGET have no lines: nothing is
// watched and nothing handed over.
TEST_F(ModemWatchTest, ADeviceWithoutModemLinesIsNotWatched) {
  kernel.getErr = ENOTTY;
  EXPECT_FALSE(watch.Start(7, &io, false));
  EXPECT_FALSE(watch.Watching());
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(watch.Start(slave, &TTY_REAL_MODEM_IO, false));
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(watch.SafeNs(123), LNX_NEVER);
  ModemChange c[4];
  EXPECT_EQ(watch.Take(c, 4), 0u);
  close(master);
  close(slave);
}

// The kernel notes its counters as the wait begins: a change just before that is seen by the
// look the watch makes 1 ms after a change, not only with the next change.
TEST_F(ModemWatchTest, AChangeInTheGapBeforeTheWaitIsSeenByTheLookAfter) {
  StartFound(0);
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.atEntry = TIOCM_CTS | TIOCM_DSR;
  }
  kernel.Set(TIOCM_CTS);
  std::vector<ModemChange> got = Take(2, 500);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].lines, LINE_CTS);
  EXPECT_EQ(got[1].lines, LINE_CTS | LINE_DSR);
  EXPECT_LE(got[1].ns - got[0].ns, ModemWatch::RECHECK_NS + 20'000'000);
}

// While a look is under way (TIOCMGET a USB round trip) the watermark may not pass the time
// the change will be stamped with.
TEST_F(ModemWatchTest, TheSafeTimeStaysBeforeAChangeStillUnderWay) {
  StartFound(0);
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.holdGets = true;
  }
  kernel.Set(TIOCM_RNG);
  ASSERT_TRUE(kernel.Until([&] { return kernel.inGet; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t safe = watch.SafeNs(board.ClockNs());
  kernel.ReleaseGets();
  std::vector<ModemChange> got = Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(safe, got[0].ns);
  EXPECT_GE(watch.SafeNs(board.ClockNs()), got[0].ns);  // idle again: on to now
}

// A call interrupted by the watch's own signal is made again; a look whose counters fail
// gives the state alone, and the next compares its counters with none older than its own
// look before.
TEST_F(ModemWatchTest, InterruptedCallsAndCountersThatFailOnceMakeNoFalseChange) {
  StartFound(0);
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.getEintr = 2;
    kernel.countsErr = EIO;
  }
  kernel.Set(TIOCM_CTS);
  std::vector<ModemChange> got = Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, LINE_CTS);
  EXPECT_TRUE(Quiet());
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.countsErr = 0;
  }
  kernel.Set(0);
  got = Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, 0);
  EXPECT_TRUE(Quiet());  // no pulse made of the change the failed look did not count
  EXPECT_TRUE(watch.Watching());
}

// The device goes (a USB adapter unplugged): the wait fails, the watch ends by itself.
TEST_F(ModemWatchTest, ADeviceThatFailsEndsTheWatch) {
  StartFound(TIOCM_CAR);
  kernel.Unplug();
  auto end = Clock::now() + std::chrono::seconds(2);
  while (watch.Watching() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(watch.Watching());
  watch.Stop();
}

// DTR and RTS change only when the program sets them: Kick makes the watch look at once.
TEST_F(ModemWatchTest, OutputsSetOnTheDeviceAreSeenWhenKicked) {
  StartFound(TIOCM_DTR, true);
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.tiocm = TIOCM_DTR | TIOCM_RTS;  // the wait does not wake for an output
  }
  watch.Kick();
  std::vector<ModemChange> got = Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, LINE_DTR | LINE_RTS);
}

// The wait blocks in the kernel with no timeout: the stop's signal ends it, also when it comes
// before the thread is in the wait (it is sent until the thread has gone), also with a wait
// cut short by the look after a change armed.
TEST_F(ModemWatchTest, StoppingNeverHangsOnTheWait) {
  for (int i = 0; i < 40; ++i) {
    kernel.tiocm = 0;
    ASSERT_TRUE(watch.Start(7, &io, false));
    if (i % 3 == 1) {
      ASSERT_TRUE(kernel.Until([&] { return kernel.waits >= 1; }));
    }
    if (i % 3 == 2) kernel.Set(TIOCM_CTS);
    auto t0 = Clock::now();
    watch.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500)) << i;
    EXPECT_FALSE(watch.Watching());
    ModemChange c[ModemWatch::RING];
    watch.Take(c, ModemWatch::RING);
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.waits = 0;
  }
}

}  // namespace
