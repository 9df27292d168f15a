// The ring consumer with start and stop sequences, fed through the real receive handlers
// of the simulated PC and drained the way the main loop does (take, then append); its batch
// path against taking one by one.
#include "capture/trigger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture/store.h"
#include "platform/kit/vio.h"
#include "support/sim_fixture.h"

namespace {

struct Ev {
  int com;
  uint8_t data;
  bool operator==(const Ev&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "COM" << e.com << ":" << std::hex << int(e.data);
}

std::vector<Ev> On(int com, std::initializer_list<int> bytes) {
  std::vector<Ev> v;
  for (int b : bytes) v.push_back({com, static_cast<uint8_t>(b)});
  return v;
}
std::vector<Ev> operator+(std::vector<Ev> a, const std::vector<Ev>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void SetSequence(TrgSequence& seq, int port, const std::vector<int>& bytes) {
  seq = TrgSequence{};
  seq.port = static_cast<uint8_t>(port);
  for (int b : bytes) seq.bytes[seq.length++] = static_cast<uint8_t>(b);
}

// What the stop hooks saw, and events that arrive on the lines while they run.
struct HookLog {
  std::vector<std::string> saves;
  int redraws = 0;
  int32_t storeCountAtSave = -1, storeCountAtRedraw = -1;
  int queuedAtRedraw = -1;
  bool interruptsOnInSave = false, interruptsOnInRedraw = true;
  std::vector<Ev> arriveDuringSave, arriveDuringRedraw;
};
HookLog hookLog;
SimMachine* hookSim = nullptr;

int QueuedNow() {
  return (capRing.head.load() - capRing.tail.load()) & CAP_RING_MASK;
}

void Arrive(const std::vector<Ev>& events) {
  for (const Ev& e : events) hookSim->DeliverByte(e.com, e.data);
}

void RecordSave(const char* fileName) {
  hookLog.saves.emplace_back(fileName);
  hookLog.storeCountAtSave = capStore.count;
  hookLog.interruptsOnInSave = hookSim->InterruptsEnabled();
  Arrive(hookLog.arriveDuringSave);
}
void RecordRedraw() {
  ++hookLog.redraws;
  hookLog.storeCountAtRedraw = capStore.count;
  hookLog.queuedAtRedraw = QueuedNow();
  hookLog.interruptsOnInRedraw = hookSim->InterruptsEnabled();
  Arrive(hookLog.arriveDuringRedraw);
}

class TriggerTest : public SimPcTest {
 protected:
  void SetUp() override {
    SimPcTest::SetUp();
    StartCapture();
    TrgReset();
    VioInit(80, 25);
    ASSERT_EQ(CapStoreAlloc(), 0);
    hookLog = {};
    hookSim = &sim;
    trgStopHooks = {RecordSave, RecordRedraw};
    cfgSettings.triggerEnabled = 1;
  }
  void TearDown() override {
    trgStopHooks = {nullptr, nullptr};
    hookSim = nullptr;
    CapStoreFree();
    SimPcTest::TearDown();
  }

  void Feed(const std::vector<Ev>& events) { Arrive(events); }

  // One main-loop pass: take an event and append it to the store.
  bool Pass(Ev* handed = nullptr) {
    uint8_t data = 0;
    uint16_t flags = 0, timer = 0;
    if (!CapTakeEvent(&data, &flags, &timer)) return false;
    CapStoreAppend(data, flags, timer);
    if (handed) *handed = {flags & CAP_COM2 ? 2 : 1, data};
    return true;
  }
  // Passes until nothing is handed over; the events handed over.
  std::vector<Ev> Drain() {
    std::vector<Ev> out;
    Ev e{};
    for (int guard = 0; guard < 2 * CAP_RING_SIZE && Pass(&e); ++guard) out.push_back(e);
    return out;
  }
  std::vector<Ev> Stored() const {
    std::vector<Ev> v;
    for (int32_t i = 0; i < capStore.count; ++i)
      v.push_back({capStore.flags[i] & CAP_COM2 ? 2 : 1, capStore.data[i]});
    return v;
  }
};

TEST_F(TriggerTest, TriggerOffHandsOverEverythingAndLeavesTheStateAlone) {
  cfgSettings.triggerEnabled = 0;
  SetSequence(cfgSettings.startTrigger, 1, {0x41});
  SetSequence(cfgSettings.stopTrigger, 1, {0x31, 0x32});
  trgStopPos = 1;
  std::vector<Ev> in = On(1, {0x30}) + On(2, {0x31}) + On(1, {0x32, 0x41});
  Feed(in);
  EXPECT_EQ(Drain(), in);
  EXPECT_EQ(trgStarted, 0);
  EXPECT_EQ(trgStopPos, 1);
  EXPECT_TRUE(hookLog.saves.empty());
}

TEST_F(TriggerTest, StartSearch) {
  struct Case {
    const char* name;
    int port;
    std::vector<int> start;
    std::vector<Ev> queued;
    std::vector<Ev> handed;  // in order, until the call returns 0
    int started;
    int left;  // events still queued afterwards
  } cases[] = {
      {"start at once", 1, {}, On(2, {0x30}) + On(1, {0x31}), On(2, {0x30}) + On(1, {0x31}), 1, 0},
      {"other port inside the sequence",
       1,
       {0x41, 0x42},
       On(1, {0x41}) + On(2, {0x41}) + On(1, {0x42}),
       On(1, {0x41}) + On(2, {0x41}) + On(1, {0x42}),
       1,
       0},
      {"prefix discarded",
       1,
       {0x41, 0x42},
       On(1, {0x30, 0x31, 0x41, 0x42}),
       On(1, {0x41, 0x42}),
       1,
       0},
      {"sequence on the other port", 2, {0x41, 0x42}, On(1, {0x41, 0x42}), {}, 0, 0},
      {"split: waits at the candidate", 1, {0x41, 0x42, 0x43}, On(1, {0x30, 0x41, 0x42}), {}, 0, 2},
      {"overlapping prefix is found",
       1,
       {0x41, 0x42},
       On(1, {0x41, 0x41, 0x42}),
       On(1, {0x41, 0x42}),
       1,
       0},
      {"leading 255 matches only 255",
       1,
       {0xFF, 0x41},
       On(1, {0x30, 0x41, 0xFF, 0x41}),
       On(1, {0xFF, 0x41}),
       1,
       0},
      {"later 255 matches any byte",
       1,
       {0x41, 0xFF, 0x43},
       On(1, {0x41, 0x00, 0x43}),
       On(1, {0x41, 0x00, 0x43}),
       1,
       0},
      {"refuted candidate, found later",
       1,
       {0x41, 0x42},
       On(1, {0x41, 0x43, 0x41, 0x42}),
       On(1, {0x41, 0x42}),
       1,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrgReset();
    CapRingReset();
    SetSequence(cfgSettings.startTrigger, c.port, c.start);
    Feed(c.queued);
    EXPECT_EQ(Drain(), c.handed);
    EXPECT_EQ(trgStarted, c.started);
    EXPECT_EQ(Queued(), c.left);
  }
}

TEST_F(TriggerTest, SplitStartSequenceStartsWhenTheRestArrives) {
  SetSequence(cfgSettings.startTrigger, 1, {0x41, 0x42, 0x43});
  Feed(On(1, {0x41, 0x42}));
  EXPECT_FALSE(Pass());
  EXPECT_FALSE(Pass());
  EXPECT_EQ(Queued(), 2);
  Feed(On(2, {0x99}) + On(1, {0x43}));
  EXPECT_EQ(Drain(), On(1, {0x41, 0x42}) + On(2, {0x99}) + On(1, {0x43}));
  EXPECT_EQ(trgStarted, 1);
}

// The start port sends the beginning of the sequence and falls silent while the other port
// fills the ring: the bytes that would decide the candidate are dropped, so it is given up
// instead of holding the ring (and the trigger) for good, and the search goes on.
TEST_F(TriggerTest, UndecidedCandidateInAFullRingIsGivenUp) {
  SetSequence(cfgSettings.startTrigger, 1, {0x41, 0x41, 0x42});
  Feed(On(1, {0x41}));
  for (int i = 0; i < CAP_RING_SIZE - 3; ++i) sim.DeliverByte(2, 0x55);
  EXPECT_FALSE(Pass());
  EXPECT_EQ(Queued(), CAP_RING_SIZE - 2) << "room left: the candidate waits";
  Feed(On(1, {0x41}));  // fills the ring; a candidate itself, and no refutation
  ASSERT_EQ(Queued(), CAP_RING_SIZE - 1);
  Feed(On(1, {0x42}));  // would complete the first candidate, but is lost
  EXPECT_EQ(capRing.dropped[0].load(), 1u);

  EXPECT_FALSE(Pass());
  EXPECT_EQ(Queued(), 1) << "the first candidate and the other port's events are discarded; "
                            "the second candidate waits in a ring with room again";
  EXPECT_EQ(DataAt(0), 0x41);
  Feed(On(1, {0x41, 0x42}));
  EXPECT_EQ(Drain(), On(1, {0x41, 0x41, 0x42}));
  EXPECT_EQ(trgStarted, 1);
}

TEST_F(TriggerTest, StopSequenceSavesEmptiesRingAndStoreAndHandsOverTheLastByte) {
  std::snprintf(cfgSettings.fileName, sizeof cfgSettings.fileName, "%s", "MESSUNG.KMR");
  SetSequence(cfgSettings.stopTrigger, 2, {0x0D, 0x0A});
  hookLog.arriveDuringSave = On(1, {0x77});    // queued before the reset: discarded
  hookLog.arriveDuringRedraw = On(1, {0x78});  // interrupts are off: queued after the reset
  Feed(On(2, {0x41}) + On(1, {0x0D}) + On(2, {0x0D}) + On(1, {0x0A}) + On(2, {0x0A}) +
       On(1, {0x51, 0x52}));

  std::vector<Ev> handed;
  Ev e{};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Pass(&e));
    handed.push_back(e);
  }
  EXPECT_EQ(handed, On(2, {0x41}) + On(1, {0x0D}) + On(2, {0x0D}) + On(1, {0x0A}) + On(2, {0x0A}));
  ASSERT_EQ(hookLog.saves, std::vector<std::string>{"MESSUNG.KMR"});
  EXPECT_EQ(hookLog.storeCountAtSave, 4) << "the recording up to the event before the 0A";
  EXPECT_TRUE(hookLog.interruptsOnInSave);
  EXPECT_EQ(hookLog.redraws, 1);
  EXPECT_EQ(hookLog.storeCountAtRedraw, 0);
  EXPECT_EQ(hookLog.queuedAtRedraw, 0);
  EXPECT_FALSE(hookLog.interruptsOnInRedraw);
  EXPECT_TRUE(sim.InterruptsEnabled());
  EXPECT_EQ(Stored(), On(2, {0x0A})) << "the completing event is event 0 of the new store";
  EXPECT_EQ(trgStarted, 0);
  EXPECT_EQ(trgStopPos, 0);
  // 51 52 and the byte that arrived during the save are gone; the redraw's byte stays.
  EXPECT_EQ(Drain(), On(1, {0x78}));
}

TEST_F(TriggerTest, StopSequenceMatching) {
  struct Case {
    const char* name;
    std::vector<int> stop;
    std::vector<Ev> data;
    size_t saves;
  } cases[] = {
      {"FF 0A: any byte, then 0A", {0xFF, 0x0A}, On(2, {0x33, 0x0A}), 1},
      {"FF 0A: 0A alone is only the first", {0xFF, 0x0A}, On(2, {0x0A}), 0},
      {"41 42 in 41 41 42: no overlap retry", {0x41, 0x42}, On(2, {0x41, 0x41, 0x42}), 0},
      {"41 42 in 41 42", {0x41, 0x42}, On(2, {0x41, 0x42}), 1},
      {"other port skipped, position kept",
       {0x41, 0x42},
       On(2, {0x41}) + On(1, {0x30}) + On(2, {0x42}),
       1},
      {"same bytes on the other port", {0x41, 0x42}, On(1, {0x41, 0x42}), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrgReset();
    trgStarted = 1;  // recording
    CapStoreReset();
    hookLog = {};
    SetSequence(cfgSettings.stopTrigger, 2, c.stop);
    Feed(c.data);
    EXPECT_EQ(Drain(), c.data);
    EXPECT_EQ(hookLog.saves.size(), c.saves);
  }
}

// The event that starts a recording is handed over without the stop test, so each round
// begins with a 30 that starts the recording (start length 0).
TEST_F(TriggerTest, EveryStopMatchStartsFromPositionZero) {
  SetSequence(cfgSettings.stopTrigger, 1, {0x41, 0x42});
  Feed(On(1, {0x30, 0x41, 0x42}));
  Drain();
  ASSERT_EQ(hookLog.saves.size(), 1u);
  Feed(On(1, {0x30, 0x41, 0x42}));
  Drain();
  EXPECT_EQ(hookLog.saves.size(), 2u);

  Feed(On(1, {0x30, 0x41}));
  Drain();
  EXPECT_EQ(trgStopPos, 1);
  TrgRestart();
  EXPECT_EQ(trgStopPos, 0);
  Feed(On(1, {0x30, 0x42}));
  Drain();
  EXPECT_EQ(hookLog.saves.size(), 2u) << "the 41 before the restart does not count";
}

TEST_F(TriggerTest, ConfirmingWhileRecordingWaitsForTheStartAgain) {
  SetSequence(cfgSettings.startTrigger, 1, {0x53});
  Feed(On(1, {0x53, 0x01, 0x02}));
  EXPECT_EQ(Drain().size(), 3u);
  TrgRestart();
  Feed(On(1, {0x03, 0x04, 0x53, 0x05}));
  EXPECT_EQ(Drain(), On(1, {0x53, 0x05}));
  EXPECT_EQ(Stored(), On(1, {0x53, 0x01, 0x02, 0x53, 0x05})) << "stored events stay";
}

// The dialog may shorten the stop sequence under a partial match, or the settings file may
// give a length above 48: the comparison stays inside the sequence bytes.
TEST_F(TriggerTest, StopPositionOutOfRangeStartsOver) {
  trgStarted = 1;
  SetSequence(cfgSettings.stopTrigger, 1, {0x41, 0x42, 0x43, 0x44});
  Feed(On(1, {0x41, 0x42, 0x43}));
  Drain();
  ASSERT_EQ(trgStopPos, 3);
  SetSequence(cfgSettings.stopTrigger, 1, {0x41, 0x42});
  Feed(On(1, {0x41}));
  Drain();
  EXPECT_EQ(trgStopPos, 1);
  Feed(On(1, {0x42}));
  Drain();
  EXPECT_EQ(hookLog.saves.size(), 1u);

  cfgSettings.stopTrigger.length = 200;  // only the 48 bytes are compared
  for (uint8_t& b : cfgSettings.stopTrigger.bytes) b = 0xFF;
  trgStarted = 1;
  trgStopPos = 250;
  std::vector<Ev> in;
  for (int i = 0; i < TRG_SEQUENCE_MAX; ++i) in.push_back({1, static_cast<uint8_t>(i)});
  Feed(in);
  Drain();
  EXPECT_EQ(hookLog.saves.size(), 2u);
}

}  // namespace

// The batch path against the reference: the same queued events taken a run at a time
// (CapTakeRun, and one event the reference way where a run stops) and one by one (CapTakeEvent
// and CapStoreAppend) leave the same store, ring and free figure. The cases put the ring's
// wrap, the overflow rule, the figure's refresh and a full store inside the queued events.
TEST_F(TriggerTest, RunsTakeWhatTakingEventsOneByOneTakes) {
  struct Case {
    const char* name;
    uint16_t slot;   // where the ring's tail starts
    int32_t stored;  // events in the store before
    int16_t minFreeKb, rescueKb;
    int16_t trigger;  // on: every event the reference way
    int events;
    bool runs;  // some events come in runs
  } cases[] = {
      {"the ring wraps inside a run", CAP_RING_SIZE - 30, 0, 8, 64, 0, 300, true},
      {"the figure refreshes inside a run", 0, 1000, 8, 64, 0, 300, true},
      {"the rule keeps 1 KB twice", 5, 2040, 126, 1, 0, 2100, true},
      {"the rule empties the store", 0, 2040, 126, 0, 0, 300, true},
      {"a rule beyond the store: every append", 0, 10, 200, 0, 0, 100, false},
      {"no rule: the store fills", 0, CAP_STORE_MAX - 100, 0, 0, 0, 300, true},
      {"a full store", 0, CAP_STORE_MAX, 0, 0, 0, 50, false},
      {"the trigger on", 0, 0, 8, 64, 1, 100, false},
  };
  struct State {
    std::vector<uint16_t> flags, timer;
    std::vector<uint8_t> data;
    uint16_t tail;
    std::string figure;
    bool operator==(const State&) const = default;
  };
  auto state = [] {
    const CapStore& s = capStore;
    return State{{s.flags, s.flags + s.count},
                 {s.timer, s.timer + s.count},
                 {s.data, s.data + s.count},
                 capRing.tail.load(),
                 VioZeileText(24, 64, 3)};
  };
  // The case's queued events and store, the same for both ways.
  auto prepare = [this](const Case& c) {
    sim.SetTimeNs(1000000000);
    CapRingInit();
    capRing.head = capRing.tail = capRing.headSeen = capRing.tailSeen = c.slot;
    for (int i = 0; i < c.events; ++i) {
      sim.AdvanceNs(86806 + 60000000 * (i % 7 == 0));
      sim.DeliverByte(1 + (i / 5) % 2, static_cast<uint8_t>(i * 13));
    }
    cfgSettings.minFreeKb = 0;
    CapStoreReset();
    for (int32_t i = 0; i < c.stored; ++i)
      CapStoreAppend(static_cast<uint8_t>(i), static_cast<uint16_t>(i % 5), 0);
    cfgSettings.minFreeKb = c.minFreeKb;
    cfgSettings.rescueKb = c.rescueKb;
    cfgSettings.triggerEnabled = c.trigger;
    VioTextAttr(64, 24, "XXX", 0x07);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    EXPECT_EQ(Drain().size(), static_cast<size_t>(c.events));
    State oneByOne = state();
    prepare(c);
    int inRuns = 0;
    for (int guard = 0; guard < 2 * CAP_RING_SIZE; ++guard) {
      int32_t first;
      int32_t n = CapTakeRun(64, &first);
      inRuns += n;
      if (n == 0 && !Pass()) break;
    }
    EXPECT_TRUE(state() == oneByOne);
    EXPECT_EQ(inRuns > 0, c.runs) << inRuns << " events in runs";
  }
}
