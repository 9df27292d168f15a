// The reader: every event and mark back in delivery order with its exact time, in any
// pieces; hostile and damaged input stops with a message after what came before it.
#include "pcapng/journal_reader.h"

#include <gtest/gtest.h>

#include "pcapng/journal_fixture.h"

namespace {

// What the steps should read back as: their events and marks in order.
std::vector<JnlItem> Expected(const std::vector<TestStep>& steps) {
  std::vector<JnlItem> items;
  for (const TestStep& s : steps) {
    if (s.kind == TestStep::Through) continue;
    JnlItem item;
    item.isMark = s.kind == TestStep::Mark;
    item.event = s.event;
    item.mark = s.mark;
    items.push_back(item);
  }
  return items;
}

std::string Diff(const std::vector<JnlItem>& got, const std::vector<JnlItem>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    const JnlItem& g = got[i];
    const JnlItem& w = want[i];
    bool same = g.isMark == w.isMark && (g.isMark ? g.mark == w.mark : g.event == w.event);
    if (!same)
      return "item " + std::to_string(i) + ": got " + (g.isMark ? "mark" : "event") + " at " +
             std::to_string(g.isMark ? g.mark.ns : g.event.ns) + ", want " +
             (w.isMark ? "mark" : "event") + " at " +
             std::to_string(w.isMark ? w.mark.ns : w.event.ns);
  }
  if (got.size() != want.size())
    return "count " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  return "";
}

TEST(JnlReader, GivesBackEveryEventAndMarkInDeliveryOrderWithExactTimes) {
  struct Framing {
    uint64_t gapNs;
    uint32_t maxBytes;
  } framings[] = {{3645833, 1024}, {0, 1024}, {50000000, 3}, {UINT64_MAX, 65536}};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::vector<TestStep> steps = TestRandomSteps(seed, 2000);
    const Framing& fr = framings[seed % 4];
    std::vector<uint8_t> file =
        TestJournal(steps, TestSession(seed % 2 == 0), fr.gapNs, fr.maxBytes);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
      TestRead r = TestReadAll(file, chunk);
      ASSERT_EQ(r.problem, "") << "seed " << seed;
      ASSERT_EQ(Diff(r.items, Expected(steps)), "") << "seed " << seed << " chunk " << chunk;
      EXPECT_EQ(r.items.front().epochNs, kTestEpoch);
      EXPECT_EQ(r.items.back().section, 1u);
    }
  }
}

// A journal of a few events: section, interfaces, packets and statistics.
// What the interfaces say of the line comes with each event: the frame gap and the
// character time of a journal's messages depend on it.
TEST(JnlReader, EachEventCarriesItsInterfacesLine) {
  JnlSession session = TestSession(true);
  session.ports[0].line = {19200, 7, 'E', 2};
  session.ports[1].line = {115200, 8, 'N', 1};
  JnlFramer framer(session);
  framer.Add(1, 1000, LineEvent::Data, 0x41);
  framer.Add(2, 2000, LineEvent::Data, 0x42);
  framer.Flush();
  std::vector<uint8_t> file(framer.Output().begin(), framer.Output().end());
  TestRead r = TestReadAll(file);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].line, session.ports[0].line);
  EXPECT_EQ(r.items[1].line, session.ports[1].line);
}

std::vector<uint8_t> Small() {
  std::vector<TestStep> steps;
  for (int i = 0; i < 6; ++i)
    steps.push_back(
        {TestStep::Event,
         {1 + i % 2, 10000000ull * (i / 2 + 1), LineEvent::Data, static_cast<uint8_t>(i)},
         {},
         0});
  return TestJournal(steps);
}

// Offsets of the blocks.
std::vector<size_t> Offsets(const std::vector<uint8_t>& file) {
  std::vector<size_t> at;
  for (size_t o = 0; o + 8 <= file.size(); o += TestLe32(&file[o + 4])) at.push_back(o);
  return at;
}

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(JnlReader, DamagedInputStopsAfterWhatCameBefore) {
  const std::vector<uint8_t> good = Small();
  const std::vector<size_t> at = Offsets(good);  // 0 SHB, 1 and 2 IDB, 3.. EPB, then ISB
  ASSERT_GE(at.size(), 8u);
  const size_t third = at[5];  // the third packet
  auto with = [&](auto change) {
    std::vector<uint8_t> f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t items;  // given before the fault
    std::string problem;
  } cases[] = {
      {"a length below 12", with([&](auto& f) { Put32(f, third + 4, 8); }), 2,
       "block 6 at offset " + std::to_string(third) +
           " (enhanced packet): block length 8 is less than 12"},
      {"a length that is no multiple of 4", with([&](auto& f) { Put32(f, third + 4, 30); }), 2,
       "block length 30 is not a multiple of 4"},
      {"a huge length", with([&](auto& f) { Put32(f, third + 4, 0xFFFFFFF0u); }), 2,
       "block length 4294967280 is more than a journal block may have"},
      {"lengths that disagree",
       with([&](auto& f) { Put32(f, at[6] - 4, TestLe32(&f[third + 4]) + 4); }), 2,
       "at its start, " + std::to_string(TestLe32(&good[third + 4]) + 4) + " at its end"},
      {"captured bytes beyond the block", with([&](auto& f) { Put32(f, third + 20, 4000); }), 2,
       "its 4000 captured bytes do not fit in the block"},
      {"an interface not described", with([&](auto& f) { Put32(f, third + 8, 7); }), 2,
       "interface 7 is not described (the section has 2)"},
      {"an option beyond the block", with([&](auto& f) { f[third + 44 + 2] = 0xF0; }), 2,
       "an option runs past the block's end"},
      {"a cut file", std::vector<uint8_t>(good.begin(), good.begin() + third + 20), 2,
       "cut short: block 6 at offset " + std::to_string(third) + " announces"},
      {"a cut header", std::vector<uint8_t>(good.begin(), good.begin() + third + 5), 2,
       "within its header"},
      {"a zero-filled tail",
       with([&](auto& f) { std::fill(f.begin() + static_cast<long>(third), f.end(), 0); }), 2,
       "only zeros from here on"},
      {"no section header", with([&](auto& f) { f[0] = 'M'; }), 0,
       "block 1 at offset 0 (type 0x0A0D0D4D): not a pcapng file"},
      {"a byte-order magic that is none", with([&](auto& f) { f[8] = 0; }), 0,
       "byte-order magic 1A2B3C00 is not pcapng's"},
      {"pcapng 2.0", with([&](auto& f) { f[12] = 2; }), 0, "pcapng version 2.0 is not 1.x"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{3}}) {
      TestRead r = TestReadAll(c.file, chunk);
      EXPECT_EQ(r.items.size(), c.items) << c.name;
      EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.name << ": " << r.problem;
    }
  }
}

TEST(JnlReader, SaysWhereACutFileIsToBeCutBack) {
  const std::vector<uint8_t> good = Small();
  const size_t third = Offsets(good)[5];
  JnlReader reader;
  reader.Feed(good.data(), third + 21);
  reader.Finish();
  JnlItem item;
  while (reader.Next(&item) == JnlStep::Item) {
  }
  EXPECT_EQ(reader.WholeBytes(), third);
  EXPECT_EQ(reader.BlocksRead(), 5u);
}

TEST(JnlReader, ByteTimesThatDoNotFitAreAFault) {
  std::vector<uint8_t> file = Small();
  size_t end = Offsets(file)[3];
  file.resize(end);
  const uint8_t bytes[3] = {1, 2, 3};
  const uint8_t times[1] = {0};  // one time for the two bytes after the first
  JnlPacket p;
  p.wallNs = kTestEpoch;
  p.bytes = bytes;
  p.n = 3;
  p.times = times;
  p.timesBytes = 1;
  JnlPutPacket(p, &file);
  TestRead r = TestReadAll(file);
  EXPECT_EQ(r.items.size(), 0u);
  EXPECT_NE(r.problem.find("(enhanced packet): its byte times do not fit its 3 bytes"),
            std::string::npos)
      << r.problem;
}

TEST(JnlReader, SkipsBlocksItDoesNotKnowAndReadsSectionsOneAfterTheOther) {
  std::vector<uint8_t> good = Small();
  std::vector<size_t> at = Offsets(good);
  std::vector<uint8_t> file(good.begin(), good.begin() + static_cast<long>(at[4]));
  // A custom block and a name resolution block between two packets.
  std::vector<uint8_t> other;
  JnlBlockBuilder b(&other);
  b.Begin(0x00000BAD);
  b.U32(JNL_PEN);
  b.U32(0xDEADBEEF);
  b.End();
  b.Begin(4);
  b.End();
  file.insert(file.end(), other.begin(), other.end());
  file.insert(file.end(), good.begin() + static_cast<long>(at[4]), good.end());
  file.insert(file.end(), good.begin(), good.end());  // a second section (a second run)
  TestRead r = TestReadAll(file, 5);
  EXPECT_EQ(r.problem, "");
  TestRead one = TestReadAll(good);
  ASSERT_EQ(r.items.size(), 2 * one.items.size());
  for (size_t i = 0; i < one.items.size(); ++i) {
    EXPECT_EQ(r.items[i].event, one.items[i].event);
    EXPECT_EQ(r.items[i + one.items.size()].event, one.items[i].event);
    EXPECT_EQ(r.items[i + one.items.size()].section, 2u);
  }
}

// A big-endian section as another program writes it: microseconds, no options of ours.
TEST(JnlReader, ReadsABigEndianSectionOfAnotherProgram) {
  auto be32 = [](std::vector<uint8_t>& f, uint32_t v) {
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> f;
  for (uint32_t v : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 0x00010000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 28u})
    be32(f, v);
  for (uint32_t v : {1u, 20u, 0x00FA0000u, 0u, 20u}) be32(f, v);  // RTAC serial, no options
  for (uint32_t v : {1u, 20u, 0x00930000u, 0u, 20u}) be32(f, v);  // LINKTYPE_USER0
  // 1.5 s: RX start with "AB" on COM1; 2 s: two bytes on the second interface (COM2).
  for (uint32_t v :
       {6u, 48u, 0u, 0u, 1500000u, 14u, 14u, 1u, 500000u, 0x02000000u, 0x41420000u, 48u})
    be32(f, v);
  for (uint32_t v : {6u, 36u, 1u, 0u, 2000000u, 2u, 2u, 0x43440000u, 36u}) be32(f, v);
  TestRead r = TestReadAll(f);
  EXPECT_EQ(r.problem, "");
  std::vector<JnlEvent> want = {{1, 1500000000, LineEvent::Data, 'A'},
                                {1, 1500000000, LineEvent::Data, 'B'},
                                {2, 2000000000, LineEvent::Data, 'C'},
                                {2, 2000000000, LineEvent::Data, 'D'}};
  ASSERT_EQ(r.items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_FALSE(r.items[i].isMark);
    EXPECT_EQ(r.items[i].event, want[i]) << i;
    EXPECT_EQ(r.items[i].epochNs, 0u);
  }
}

// Packets held for the merge are bounded: a file whose packets run backwards in time is
// read with its events given out before the bound is passed.
TEST(JnlReader, HoldsABoundedNumberOfPackets) {
  JnlSession s = TestSession();
  std::vector<uint8_t> file;
  JnlPutSectionHeader(s, &file);
  JnlPutInterface(s, 1, &file);
  const size_t n = JNL_MAX_HELD_RUNS + 100;
  uint8_t byte = 7;
  for (size_t i = 0; i < n; ++i) {
    JnlPacket p;
    p.wallNs = kTestEpoch + (n - i) * 1000;
    p.bytes = &byte;
    p.n = 1;
    JnlPutPacket(p, &file);
  }
  JnlReader reader;
  reader.Feed(file.data(), file.size());
  reader.Finish();
  JnlItem item;
  size_t items = 0;
  while (reader.Next(&item) == JnlStep::Item) ++items;
  EXPECT_EQ(items, n);
  EXPECT_EQ(reader.Problem(), "");
}

}  // namespace
