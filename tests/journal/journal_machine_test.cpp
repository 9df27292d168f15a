// The journal on the Linux machine, with the real capture code on pseudo-terminals: it holds
// the events the store gets with the times the store gets, and the logic's marks sit at the
// events they belong to.
#include <filesystem>

#include "capture/trigger.h"
#include "files/journal_file.h"
#include "files/journal_store.h"
#include "machine_journal_fixture.h"

namespace {

class JournalMachineTest : public MachineJournalTest {
 protected:
  void SetUp() override {
    LinuxMachineTest::SetUp();
    path = TestTempDir("kemir_jmachine");
    cfgSettings.baudIndex = 8;  // 115200 Bd
    cfgSettings.parityIndex = 2;
  }
  void StartRecording() {
    JnlConfig c;
    c.dir = path;
    c.minFreeBytes = 0;
    c.session.version = "test";
    ASSERT_TRUE(m->Open({pty1.path, pty2.path}));
    RecordOpenPorts(c);
  }
  // Takes events as the main loop does, through the trigger.
  void TakeThroughTrigger(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events.size() < n && std::chrono::steady_clock::now() < deadline) {
      RingEvent e;
      while (CapTakeEvent(&e.data, &e.flags, &e.timer)) events.push_back(e);
      m->RoomInRing();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(JournalMachineTest, TheJournalHoldsTheStoresEventsWithTheStoresTimes) {
  StartRecording();
  std::vector<uint8_t> a, b;
  for (int i = 0; i < 6000; ++i) a.push_back(static_cast<uint8_t>(i * 7));
  for (int i = 0; i < 4000; ++i) b.push_back(static_cast<uint8_t>(i * 13));
  for (size_t at = 0; at < a.size(); at += 600) {
    pty1.Write(std::vector<uint8_t>(a.begin() + at, a.begin() + at + 600));
    size_t at2 = at / 600 * 400;
    pty2.Write(std::vector<uint8_t>(b.begin() + at2, b.begin() + at2 + 400));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  TakeUntil(a.size() + b.size());
  StopRecording();
  ASSERT_EQ(events.size(), a.size() + b.size());
  JnlToStore store;
  std::vector<RingEvent> fromJournal;
  for (const JnlItem& i : Journal()) {
    if (i.isMark) continue;
    CapEvent e;
    if (!store.Any()) store.Section(i.epochNs);
    if (store.Take(i.event.com, i.event.ns, i.event.event, i.event.byte, &e))
      fromJournal.push_back({e.data, e.flags, e.timer});
  }
  ASSERT_EQ(fromJournal.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(fromJournal[i].data, events[i].data) << i;
    ASSERT_EQ(fromJournal[i].flags, events[i].flags) << i;
    ASSERT_EQ(fromJournal[i].timer, events[i].timer) << i;
  }
}

// A trigger match is marked at the matched event's own time, which the machine kept for its
// ring slot; the stop's clearing of the store at the event that completed it.
TEST_F(JournalMachineTest, TriggerMarksSitAtTheMatchedEvents) {
  cfgSettings.triggerEnabled = 1;
  cfgSettings.startTrigger = {1, {0x41, 0x42}, 2};
  cfgSettings.stopTrigger = {2, {0x5A}, 1};
  StartRecording();
  pty1.Write({0x30, 0x31, 0x41, 0x42, 0x43});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty2.Write({0x59, 0x5A, 0x58});
  TakeThroughTrigger(5);  // 41 42 43 59 5A: the 5A begins the emptied store, 58 waits for a start
  StopRecording();
  std::vector<JnlItem> items = Journal();
  auto timeOf = [&](int com, uint8_t byte) {
    for (const JnlItem& i : items)
      if (!i.isMark && i.event.com == com && i.event.byte == byte) return i.event.ns;
    return uint64_t{0};
  };
  std::vector<JnlMark> marks;
  for (const JnlItem& i : items)
    if (i.isMark && i.mark.kind != JnlMarkKind::LineChanged) marks.push_back(i.mark);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].kind, JnlMarkKind::TriggerStart);
  EXPECT_EQ(marks[0].ns, timeOf(1, 0x41));
  EXPECT_EQ(marks[1].kind, JnlMarkKind::TriggerStop);
  EXPECT_EQ(marks[1].ns, timeOf(2, 0x5A));
  EXPECT_EQ(marks[2].kind, JnlMarkKind::StoreCleared);
  EXPECT_EQ(marks[2].ns, timeOf(2, 0x5A));
}

// The interface dialog's new line reaches the journal from the UARTs: one mark per port, and
// the next section's interfaces name it.
TEST_F(JournalMachineTest, ALineSetByTheProgramIsMarked) {
  StartRecording();
  pty1.Write({0x01});
  TakeUntil(1);
  cfgSettings.baudIndex = 6;  // 19200 Bd
  SerProgramUarts();
  pty1.Write({0x02});
  TakeUntil(2);
  StopRecording();
  std::vector<JnlItem> items = Journal();
  std::vector<std::string> order;
  for (const JnlItem& i : items)
    order.push_back(i.isMark ? JnlMarkText(i.mark) + " COM" + std::to_string(i.mark.com)
                             : std::to_string(i.event.byte));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "line settings 19200 8N1 COM1",
                                             "line settings 19200 8N1 COM2", "2"}));
}

}  // namespace
