// The sinks beside the UARTs (the journal) never wait for the receive ring: while the ring is
// full they get every character whose order is known, and the UARTs follow in the same order
// and with the same times once it has room; near a lane's bound the store drops (counted,
// told at its place) and the port is read on. At the end everything queued reaches them,
// stamps ahead of the clock included, and a UART set after the machine stopped is no line
// change they hear of.
#include <fcntl.h>

#include <mutex>

#include "platform/linux/machine/char_queue.h"
#include "platform/linux/machine/delivery_sink.h"
#include "platform/linux/machine/linux_board.h"
#include "pty_fixture.h"
#include "support/fake_modem.h"

namespace {

struct Got {
  int com;
  uint64_t ns;
  uint8_t byte;
  LineEvent event = LineEvent::Data;
  bool operator==(const Got&) const = default;
};
struct LeftOutCall {
  int com;
  uint64_t count, ns;
};

// A sink as the journal is one: it keeps what it hears.
class KeepingSink final : public DeliverySink {
 public:
  void Take(int com, const LineChar* events, size_t n) override {
    std::lock_guard<std::mutex> g(mu);
    for (size_t i = 0; i < n; ++i)
      got.push_back({com, events[i].ns, events[i].byte, events[i].event});
  }
  void LeftOut(int com, uint64_t count, uint64_t ns) override {
    std::lock_guard<std::mutex> g(mu);
    leftOut.push_back({com, count, ns});
  }
  void LineSet(int com, uint16_t, uint8_t lcr, bool, uint64_t, uint32_t) override {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(com * 1000 + lcr);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  uint64_t LeftOutOf(int com) {
    std::lock_guard<std::mutex> g(mu);
    uint64_t n = 0;
    for (const LeftOutCall& l : leftOut) n += l.com == com ? l.count : 0;
    return n;
  }
  std::mutex mu;
  std::vector<Got> got;
  std::vector<LeftOutCall> leftOut;
  std::vector<int> lines;  // com * 1000 + LCR
};

// Writes all of bytes into the pty's master without blocking, waiting for room; false when
// the pty took nothing for a second (its reader has stopped reading it).
bool WriteAllSoon(const TestPty& pty, const std::vector<uint8_t>& bytes) {
  int flags = fcntl(pty.master, F_GETFL);
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  size_t at = 0;
  int idleMs = 0;
  while (at < bytes.size() && idleMs < 1000) {
    ssize_t w = write(pty.master, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    if (w > 0) {
      at += static_cast<size_t>(w);
      idleMs = 0;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++idleMs;
    }
  }
  fcntl(pty.master, F_SETFL, flags);
  return at == bytes.size();
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  return v;
}

class SinksWhileRingFullTest : public LinuxMachineTest {
 protected:
  KeepingSink sink;
  std::vector<Got> stored;  // what the ring gave, with the machine's time of its slot

  void SetUp() override {
    LinuxMachineTest::SetUp();
    cfgSettings.baudIndex = 8;
    cfgSettings.parityIndex = 2;
  }
  void Start(size_t bound = CharQueue::DEFAULT_BOUND_CHARS) {
    m->SetQueueBound(bound);
    ASSERT_TRUE(m->AddSink(&sink));
    m->KeepSlotTimes();
    ASSERT_TRUE(StartCapture());
  }
  bool RingFull() {
    return WaitFor(
        [&] { return ((capRing.head.load() + 1) & CAP_RING_MASK) == capRing.tail.load(); });
  }
  void Drain(size_t n, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stored.size() < n && std::chrono::steady_clock::now() < deadline) {
      while (!CapRingIsEmpty()) {
        uint64_t ns = m->SlotNs(capRing.tail.load());
        RingEvent e;
        CapRingPeek(&e.data, &e.flags, &e.timer);
        CapRingAdvance();
        stored.push_back({e.Port(), ns, e.data});
      }
      m->RoomInRing();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(SinksWhileRingFullTest, TheOthersGetEverythingAtOnceAndTheUartsFollowInTheirOrder) {
  Start();
  std::vector<uint8_t> a = Pattern(40000, 1), b = Pattern(30000, 2);
  for (size_t at = 0; at < a.size(); at += 1000) {
    ASSERT_TRUE(WriteAllSoon(pty1, {a.begin() + at, a.begin() + at + 1000}));
    if (at < b.size()) {
      ASSERT_TRUE(WriteAllSoon(pty2, {b.begin() + at, b.begin() + at + 1000}));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(RingFull());
  // Nothing drains the ring, yet the sink has every character.
  ASSERT_TRUE(WaitFor([&] { return sink.Count() == a.size() + b.size(); }))
      << sink.Count() << " of " << a.size() + b.size();
  EXPECT_GT(m->PortStatus(1).queued + m->PortStatus(2).queued, 0u);
  Drain(a.size() + b.size());
  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_EQ(stored.size(), sink.got.size());
  for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], sink.got[i]) << i;
  EXPECT_TRUE(sink.leftOut.empty());
  EXPECT_EQ(m->PortStatus(1).storeDropped + m->PortStatus(2).storeDropped, 0u);
}

// The ring full and a lane at its bound: the port is read on (its writer never waits), the
// sink has every byte, and the store loses one stretch of the oldest it had not taken yet,
// counted per port and told with the time of its first character.
TEST_F(SinksWhileRingFullTest, AtTheBoundTheStoreDropsTheOldestAndThePortIsReadOn) {
  const size_t bound = 512 * 1024;
  Start(bound);
  std::vector<uint8_t> sent = Pattern(bound + bound / 2, 3);
  for (size_t at = 0; at < sent.size(); at += 65536) {
    size_t end = std::min(sent.size(), at + 65536);
    ASSERT_TRUE(WriteAllSoon(pty1, {sent.begin() + at, sent.begin() + end}))
        << "the writer was made to wait at " << at << " of " << sent.size();
  }
  ASSERT_TRUE(WaitFor([&] { return sink.Count() == sent.size(); })) << sink.Count();
  LinuxPortStatus s = m->PortStatus(1);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.queueDropped, 0u);
  ASSERT_GT(s.storeDropped, 0u);
  EXPECT_LE(s.queued, bound);
  EXPECT_EQ(sink.LeftOutOf(1), s.storeDropped);
  EXPECT_EQ(sink.LeftOutOf(2), 0u);

  Drain(sent.size() - s.storeDropped);
  ASSERT_EQ(stored.size() + s.storeDropped, sent.size());
  // What the store has: the bytes before the gap and those after it, in order.
  size_t gapAt = 0;
  while (gapAt < stored.size() && stored[gapAt].byte == sent[gapAt]) ++gapAt;
  ASSERT_GE(gapAt, size_t{CAP_RING_SIZE} - 1);
  for (size_t i = gapAt; i < stored.size(); ++i)
    ASSERT_EQ(stored[i].byte, sent[i + s.storeDropped]) << i;
  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_FALSE(sink.leftOut.empty());
  EXPECT_EQ(sink.leftOut[0].ns, sink.got[gapAt].ns) << "told at the first one left out";
  EXPECT_EQ(stored[gapAt].ns, sink.got[gapAt + s.storeDropped].ns);
}

// Modem changes among the bytes while the ring is full and the lane reaches its bound: the
// sink has them in their place at once; the UARTs get them in the same order, taking no ring
// slot (the store's slots keep their times), and the MSR follows also those dropped with the
// store's oldest.
class ModemSinksTest : public SinksWhileRingFullTest {
 protected:
  FakeModem kernel{pty1.path};  // outlives the machine's watch: TearDown shuts it down
  TtyModemIo io = kernel.Io();
};

TEST_F(ModemSinksTest, ModemChangesTakeNoSlotAndTheMsrFollowsAlsoThoseDropped) {
  LnxDriverAccess access;
  access.mode = TtyLatencyMode::LeaveAlone;
  access.modemIo = &io;
  m->SetDriverAccess(access);
  const size_t bound = 512 * 1024;
  Start(bound);
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  std::vector<uint8_t> sent = Pattern(bound + bound / 2, 5);
  // A change early, where the store's oldest are dropped (beyond what the ring holds), and
  // one in the middle, which the store keeps.
  const size_t changeAt[] = {20000, bound};
  const int lines[] = {TIOCM_RNG, TIOCM_CAR};
  size_t at = 0;
  for (size_t c = 0; c <= std::size(changeAt); ++c) {
    size_t to = c < std::size(changeAt) ? changeAt[c] : sent.size();
    for (; at < to; at = std::min(to, at + 65536))
      ASSERT_TRUE(WriteAllSoon(pty1, {sent.begin() + at, sent.begin() + std::min(to, at + 65536)}));
    if (c == std::size(changeAt)) break;
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == to + c + 1; })) << sink.Count();
    kernel.Set(lines[c]);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == to + c + 2; }));
  }
  ASSERT_TRUE(WaitFor([&] { return sink.Count() == sent.size() + 3; }));
  LinuxPortStatus s = m->PortStatus(1);
  ASSERT_GT(s.storeDropped, 0u);
  EXPECT_EQ(sink.LeftOutOf(1), s.storeDropped);  // bytes alone
  Drain(sent.size() - s.storeDropped);
  ASSERT_EQ(stored.size() + s.storeDropped, sent.size());
  std::vector<Got> bytes;
  {
    std::lock_guard<std::mutex> g(sink.mu);
    for (const Got& e : sink.got)
      if (e.event != LineEvent::Modem) bytes.push_back(e);
  }
  // Each stored byte with the time the sink had for it: the slots skipped no modem change.
  size_t gapAt = 0;
  while (gapAt < stored.size() && stored[gapAt] == bytes[gapAt]) ++gapAt;
  ASSERT_GE(gapAt, size_t{CAP_RING_SIZE} - 1);
  ASSERT_LT(gapAt, changeAt[0]);
  ASSERT_GT(gapAt + s.storeDropped, changeAt[0]) << "the early change among those dropped";
  ASSERT_LT(gapAt + s.storeDropped, changeAt[1]);
  for (size_t i = gapAt; i < stored.size(); ++i)
    ASSERT_EQ(stored[i], bytes[i + s.storeDropped]) << i;
  // RI's trailing edge: it came on with the dropped change alone.
  EXPECT_EQ(SerHwIn(PC_COM1_BASE + Uart8250::MSR),
            Uart8250::MSR_DCD | Uart8250::MSR_DDCD | Uart8250::MSR_TERI);
}

// A modem change on a quiet line wakes the main loop that waits idle (it is an event the
// UARTs get, though none for the ring): the message view's header shows the lines.
TEST_F(ModemSinksTest, AModemChangeWakesTheIdleMainLoop) {
  LnxDriverAccess access;
  access.mode = TtyLatencyMode::LeaveAlone;
  access.modemIo = &io;
  m->SetDriverAccess(access);
  Start();
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));  // the lines found at the open
  m->ClearWakeup();                                         // as the main loop before it waits
  pollfd pf{m->WakeupFd(), POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 0), 0);
  kernel.Set(TIOCM_CTS);
  EXPECT_EQ(poll(&pf, 1, 2000), 1);
  EXPECT_TRUE(SerHwIn(PC_COM1_BASE + Uart8250::MSR) & Uart8250::MSR_CTS);
}

// A source that queues what the test gives it, as a relay whose stamps lie ahead of the
// clock does.
class HandSource final : public Source {
 public:
  int Start(LnxThreadStarter&, const char**) override { return 0; }
  void Stop() override {}
  void Close() override {}
  LinuxPortStatus Status(int) const override { return {}; }
  uint32_t Changes() const override { return 0; }
  std::string Device(int) const override { return ""; }
  uint64_t CharTimeNs(int) const override { return 260000; }  // 38400 Bd
  int ModemLines(int) const override { return -1; }
  void LineSettings(int, uint16_t, uint8_t) override {}
  void ModemControl(int, uint8_t) override {}
  void Wake() override {}
  SourceStats Stats() const override { return {}; }
};

class SinksAtTheEndTest : public ::testing::Test {
 protected:
  LinuxBoard board;
  KeepingSink sink;
  SourceHost& host = board.Host();
  std::atomic<uint16_t> head{0}, tail{0};

  void SetUp() override {
    ASSERT_TRUE(board.AddSink(&sink));
    board.Attach(std::make_unique<HandSource>());
  }
  void TearDown() override { board.Shutdown(); }
  void StartBoard() {
    board.SetRing(&head, &tail, 64);
    std::string error;
    ASSERT_TRUE(board.Start(&error)) << error;
  }
  // Queues n characters on a port, stamped from firstNs a character time apart, with the
  // watermarks a round would leave: the port's at its last stamp, the other's at now.
  // (The other's first: a lane's watermark starts at the end, as a port that is down.)
  void Queue(int com, size_t n, uint64_t firstNs) {
    host.Lane(com == 1 ? 2 : 1).SetWatermark(host.ClockNs());
    PortLane& lane = host.Lane(com);
    for (size_t i = 0; i < n; ++i)
      lane.Push(firstNs + i * 260000, LineEvent::Data, static_cast<uint8_t>(i));
    lane.SetWatermark(firstNs + (n - 1) * 260000);
    lane.Publish();
    host.Deliver();
  }
  void ProgramLine(uint16_t base, uint8_t lcr) {
    board.Out(base + 3, static_cast<uint8_t>(lcr | 0x80));
    board.Out(base, 12);  // 9600 Bd
    board.Out(base + 1, 0);
    board.Out(base + 3, lcr);
  }
};

// Tap mode lays a burst out at the line's pace, far ahead of the clock; at the end no more
// input comes, and all of it goes.
TEST_F(SinksAtTheEndTest, StampsAheadOfTheClockReachTheSinkWhenTheMachineStops) {
  StartBoard();
  Queue(1, 1000, host.ClockNs() + 1'000'000'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.Count(), 0u) << "they wait for their time";
  board.Stop();
  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_EQ(sink.got.size(), 1000u);
  for (size_t i = 0; i < sink.got.size(); ++i)
    ASSERT_EQ(sink.got[i].byte, static_cast<uint8_t>(i)) << i;
  EXPECT_TRUE(sink.leftOut.empty());
}

// The ring full when the machine stops: the sink has every character, and those the UARTs
// never got are told as left out, per port, from the first of them.
TEST_F(SinksAtTheEndTest, WhatTheUartsCannotTakeAtTheEndIsToldLeftOut) {
  head.store(63);  // one slot always free: full
  StartBoard();
  const uint64_t first = 1000;  // both ports' characters in the past
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Queue(1, 30, first);
  Queue(2, 20, first + 30 * 260000);
  for (int i = 0; i < 500 && sink.Count() < 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sink.Count(), 50u) << "the sink does not wait for the ring";
  board.Stop();
  std::lock_guard<std::mutex> g(sink.mu);
  ASSERT_EQ(sink.leftOut.size(), 2u);
  EXPECT_EQ(sink.leftOut[0].com, 1);
  EXPECT_EQ(sink.leftOut[0].count, 30u);
  EXPECT_EQ(sink.leftOut[0].ns, first);
  EXPECT_EQ(sink.leftOut[1].com, 2);
  EXPECT_EQ(sink.leftOut[1].count, 20u);
  EXPECT_EQ(sink.leftOut[1].ns, first + 30 * 260000);
  EXPECT_EQ(board.PortStatus(1).storeDropped, 30u);
}

// The exit handler puts the UARTs back as it found them; the machine has stopped by then, so
// the sinks hear no line change that never happened on the wire.
TEST_F(SinksAtTheEndTest, AUartSetAfterTheMachineStoppedIsNoLineChange) {
  StartBoard();
  ProgramLine(PC_COM1_BASE, 0x0B);  // 8O1
  board.Stop();
  ProgramLine(PC_COM1_BASE, 0x03);  // the restore: 8N1
  std::lock_guard<std::mutex> g(sink.mu);
  EXPECT_EQ(sink.lines, std::vector<int>{1000 + 0x0B});
}

}  // namespace
