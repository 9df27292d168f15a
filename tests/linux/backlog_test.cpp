// Characters that wait: a main loop that does not take events (a menu, a dialog) makes them
// wait, stamped, in their port's queue instead of being dropped; a queue at its bound makes
// the reader leave the port alone, so the writer of a pseudo-terminal waits; stop mode acts
// on what arrives after it; the device's own overruns are counted per port.
#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "platform/linux/machine/char_queue.h"
#include "platform/linux/machine/port_lane.h"
#include "pty_fixture.h"

namespace {

// Writes bytes without blocking until the pty takes no more; how many it took.
size_t WriteUntilFull(const TestPty& pty, uint8_t first, size_t most) {
  int flags = fcntl(pty.master, F_GETFL);
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  size_t sent = 0;
  uint8_t buf[4096];
  while (sent < most) {
    size_t n = std::min(sizeof buf, most - sent);
    for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(first + sent + k);
    ssize_t w = write(pty.master, buf, n);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  fcntl(pty.master, F_SETFL, flags);
  return sent;
}

class BacklogTest : public LinuxMachineTest {
 protected:
  void SetUp() override {
    LinuxMachineTest::SetUp();
    cfgSettings.baudIndex = 8;
    cfgSettings.parityIndex = 2;
  }
  size_t Queued(int com) const { return m->PortStatus(com).queued; }
  uint64_t RingDrops() const { return capRing.dropped[0].load() + capRing.dropped[1].load(); }
  // Waits until the ring is full and the reader has read what the pty had.
  bool RingFull() {
    return WaitFor(
        [&] { return ((capRing.head.load() + 1) & CAP_RING_MASK) == capRing.tail.load(); });
  }
};

// Nothing drains the ring: it fills, the rest waits in the queue up to its bound, then the
// reader stops reading and the pty's writer finds it full. Draining brings every byte, in
// order, and the queue's memory back.
TEST_F(BacklogTest, QueueAtItsBoundPausesTheReaderTheWriterWaitsAndMemoryGoesBack) {
  const size_t bound = 512 * 1024;
  m->SetQueueBound(bound);
  ASSERT_TRUE(StartCapture());
  const size_t most = bound + CAP_RING_SIZE + (1u << 20);
  size_t sent = 0;
  // The pty holds only some KB: keep writing while the machine takes them in.
  for (int round = 0; round < 400 && sent < most; ++round) {
    size_t n = WriteUntilFull(pty1, static_cast<uint8_t>(sent), most - sent);
    sent += n;
    if (n == 0) {
      if (m->PortStatus(1).paused) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(1).paused; })) << Queued(1);
  EXPECT_LT(sent, most) << "the writer was never made to wait";
  EXPECT_GE(Queued(1) + LNX_READ_ROOM, bound);
  EXPECT_LE(Queued(1), bound);
  size_t peakBytes = m->PortStatus(1).queueBytes;
  EXPECT_GE(peakBytes, (bound / CharQueue::BLOCK_CHARS - 1) * CharQueue::BLOCK_BYTES);
  // Still full a while later: nothing read, nothing dropped. (After the writer first found
  // it full, the kernel may still move a little from its flip buffer into the tty's own: that
  // room is filled first, in sequence.)
  size_t paused = sent;
  for (int quiet = 0; quiet < 5;) {
    size_t n = WriteUntilFull(pty1, static_cast<uint8_t>(sent), most - sent);
    sent += n;
    quiet = n == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(sent - paused, 8192u) << "the paused port is being read";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(WriteUntilFull(pty1, static_cast<uint8_t>(sent), 1), 0u);
  EXPECT_EQ(RingDrops(), 0u);

  // The writer goes on as the machine reads again.
  std::atomic<bool> writing{true};
  std::atomic<size_t> total{sent};
  std::thread writer([&] {
    size_t at = sent;
    while (writing.load() && at < most) {
      size_t n = WriteUntilFull(pty1, static_cast<uint8_t>(at), std::min<size_t>(most - at, 4096));
      at += n;
      total.store(at);
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TakeUntil(most, 60000);
  writing.store(false);
  writer.join();
  ASSERT_EQ(events.size(), total.load());
  for (size_t i = 0; i < events.size(); ++i)
    ASSERT_EQ(events[i].data, static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(RingDrops(), 0u);
  EXPECT_EQ(m->PortStatus(1).queueDropped, 0u);
  EXPECT_FALSE(m->PortStatus(1).paused);
  EXPECT_LE(m->PortStatus(1).queueBytes, 2 * CharQueue::BLOCK_BYTES);
}

// A bound smaller than what one read can make would leave the port unread for good: it is
// raised, and the port is read, paused and read again as with any bound.
TEST_F(BacklogTest, ABoundTooSmallForAReadIsRaisedSoThePortIsStillRead) {
  m->SetQueueBound(1000);
  ASSERT_TRUE(StartCapture());
  pty1.Write({'a', 'b', 'c'});
  TakeUntil(3, 2000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].data, 'c');
  EXPECT_EQ(m->PortStatus(1).queueDropped, 0u);
}

// Stop mode acts on the characters that arrive after it was switched, also when those
// before it still wait for room in the ring.
TEST_F(BacklogTest, StopModeActsOnWhatArrivesAfterItWhileABacklogWaits) {
  ASSERT_TRUE(StartCapture());
  std::vector<uint8_t> fill(CAP_RING_SIZE - 1, 'f');
  for (size_t at = 0; at < fill.size(); at += 1024)
    pty1.Write(
        std::vector<uint8_t>(fill.begin() + at, fill.begin() + std::min(fill.size(), at + 1024)));
  ASSERT_TRUE(RingFull());
  auto waitQueued = [&](size_t n) { return WaitFor([&] { return Queued(1) + Queued(2) == n; }); };
  pty1.Write({'a', 'a'});
  pty2.Write({'a'});
  ASSERT_TRUE(waitQueued(3));
  // Arrival times are estimates (a read's characters are spread back from it by their
  // character time): a few ms apart, they are on their side of each switch.
  auto apart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  apart();
  CapRingSetStopMode(1);
  apart();
  pty1.Write({'b', 'b'});
  pty2.Write({'b'});
  ASSERT_TRUE(waitQueued(6));
  apart();
  CapRingSetStopMode(0);
  apart();
  pty2.Write({'c'});
  ASSERT_TRUE(waitQueued(7));
  TakeUntil(CAP_RING_SIZE - 1 + 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TakeUntil(CAP_RING_SIZE + 10, 100);
  std::string tail;
  for (size_t i = CAP_RING_SIZE - 1; i < events.size(); ++i)
    tail.push_back(static_cast<char>(events[i].data));
  EXPECT_EQ(tail, "aaac");
  EXPECT_EQ(RingDrops(), 0u);
}

// The device's overrun and buffer overrun counters (TIOCGICOUNT) are lost characters of
// their port; a pseudo-terminal has none, so they come from a stand-in here.
std::atomic<uint32_t> gFakeOverruns[2];
bool FakeCounters(int com, TtyCounters* c) {
  *c = {};
  c->overrun = gFakeOverruns[com - 1].load();  // overrun + buf_overrun, as TtyPort gives them
  return true;
}

TEST_F(BacklogTest, DeviceOverrunsAreCountedPerPort) {
  gFakeOverruns[0] = 10;
  gFakeOverruns[1] = 0;
  m->SetCounterSource(1, FakeCounters);
  m->SetCounterSource(2, FakeCounters);
  ASSERT_TRUE(StartCapture());
  gFakeOverruns[0] = 13;  // three lost since the port was opened
  pty1.Write({'x'});
  TakeUntil(1);
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(1).overruns == 3; })) << m->PortStatus(1).overruns;
  gFakeOverruns[1] = 2;
  pty2.Write({'y'});
  TakeUntil(2);
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(2).overruns == 2; }));
  EXPECT_EQ(m->PortStatus(1).overruns, 3u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data, 'x');
  EXPECT_EQ(events[1].data, 'y');
}

}  // namespace
