// The reader: every event and mark back in delivery order with its exact time, in any
// pieces; hostile and damaged input stops with a message after what came before it.
#include "pcapng/journal_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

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
  EXPECT_EQ(reader.ParsedBytes(), third);
  EXPECT_EQ(reader.BlocksRead(), 5u);
}

using Options = std::function<void(JnlBlockBuilder&)>;

// A file of two packets of COM1 ("AB" at 1 s, "C" at 3 s) with something between them, and
// more options for its section header and interfaces.
std::vector<uint8_t> AroundTwoPackets(const std::function<void(std::vector<uint8_t>&)>& between,
                                      const Options& section = {}, const Options& ports = {}) {
  std::vector<uint8_t> f;
  JnlBlockBuilder b(&f);
  b.Begin(JNL_BLOCK_SHB);
  b.U32(JNL_BYTE_ORDER_MAGIC);
  b.U32(1);
  b.U64(~uint64_t{0});
  uint8_t epoch[8];
  for (int i = 0; i < 8; ++i) epoch[i] = static_cast<uint8_t>(kTestEpoch >> (8 * i));
  b.Custom(JNL_CUSTOM_EPOCH, epoch, 8);
  if (section) section(b);
  b.End();
  for (uint8_t com = 1; com <= 2; ++com) {
    b.Begin(JNL_BLOCK_IDB);
    b.U16(JNL_LINKTYPE);
    b.U16(0);
    b.U32(0);
    const uint8_t ns = 9, port[2] = {com, 0};
    b.Option(JNL_IF_TSRESOL, &ns, 1);
    b.Custom(JNL_CUSTOM_PORT, port, 2);
    if (ports) ports(b);
    b.End();
  }
  const uint8_t ab[] = {'A', 'B'}, c = 'C';
  JnlPacket p;
  p.wallNs = kTestEpoch + 1000000000;
  p.bytes = ab;
  p.n = 2;
  JnlPutPacket(p, &f);
  if (between) between(f);
  p.wallNs = kTestEpoch + 3000000000;
  p.bytes = &c;
  p.n = 1;
  JnlPutPacket(p, &f);
  return f;
}

// A packet of COM1 at 2 s with the bytes given (after the serial-line header, unless raw)
// and the options the case writes.
void OddPacket(std::vector<uint8_t>& f, std::vector<uint8_t> bytes,
               const std::function<void(JnlBlockBuilder&)>& options, uint32_t iface = 0,
               bool raw = false) {
  if (!raw) {
    std::vector<uint8_t> header = {0, 0, 0, 2, 0, 0, 0, 0, JNL_RTAC_RX_START, 0, 0, 0};
    bytes.insert(bytes.begin(), header.begin(), header.end());
  }
  uint64_t wall = kTestEpoch + 2000000000;
  JnlBlockBuilder b(&f);
  b.Begin(JNL_BLOCK_EPB);
  b.U32(iface);
  b.U32(static_cast<uint32_t>(wall >> 32));
  b.U32(static_cast<uint32_t>(wall));
  b.U32(static_cast<uint32_t>(bytes.size()));
  b.U32(static_cast<uint32_t>(bytes.size()));
  b.Bytes(bytes.data(), bytes.size());
  b.Pad();
  options(b);
  b.End();
}

void OtherPen(JnlBlockBuilder& b, uint16_t code, uint32_t pen) {
  b.U16(code);
  b.U16(6);
  b.U32(pen);
  b.U16(0x0102);
  b.Pad();
}

// Well-formed by its lengths but not understood: passed over, counted by kind, and the rest
// read; the journal's own files give nothing to pass over.
TEST(JnlReader, WellFormedThingsItDoesNotUnderstandArePassedOverAndCounted) {
  auto none = [](JnlBlockBuilder&) {};
  const uint8_t mark12[12] = {1};
  const uint8_t oddTimes[1] = {0};  // one time for the two bytes after the first
  JnlMark unknown;
  unknown.kind = static_cast<JnlMarkKind>(99);
  const uint64_t s2 = 2000000000;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> between;
    std::vector<JnlEvent> middle;  // what is read of it, between "AB" and "C"
    std::vector<JnlSkipped> skipped;
    Options section = {}, ports = {};
  } cases[] = {
      {"a block of a type not known",
       [](auto& f) {
         JnlBlockBuilder b(&f);
         b.Begin(0x12345678);
         b.End();
       },
       {},
       {{"block of type 0x12345678", 1}}},
      {"a custom block and a name resolution block",
       [](auto& f) {
         JnlBlockBuilder b(&f);
         b.Begin(0x00000BAD);
         b.U32(JNL_PEN);
         b.U32(0xDEADBEEF);
         b.End();
         b.Begin(4);
         b.End();
       },
       {},
       {{"custom block of PEN 32473", 1}, {"name resolution block", 1}}},
      {"an option code pcapng does not define, twice",
       [&](auto& f) {
         OddPacket(f, {'x'}, [](JnlBlockBuilder& b) { b.OptionU32(99, 1); });
         OddPacket(f, {'y'}, [](JnlBlockBuilder& b) { b.OptionU32(99, 2); });
       },
       {{1, s2, LineEvent::Data, 'x'}, {1, s2, LineEvent::Data, 'y'}},
       {{"enhanced packet option 99", 2}}},
      {"custom options of another PEN and of another kind of ours",
       [&](auto& f) {
         OddPacket(f, {'x'}, [](JnlBlockBuilder& b) {
           OtherPen(b, JNL_OPT_CUSTOM, 12345);
           OtherPen(b, 2988, 12345);
           const uint8_t v = 1;
           b.Custom(42, &v, 1);
         });
       },
       {{1, s2, LineEvent::Data, 'x'}},
       {{"enhanced packet custom option of PEN 12345", 2},
        {"enhanced packet KE-MIR option 42", 1}}},
      {"options of ours of odd sizes",
       [&](auto& f) {
         OddPacket(f, {}, [&](JnlBlockBuilder& b) { b.Custom(JNL_CUSTOM_MARK, mark12, 12); });
       },
       {},
       {{"enhanced packet option MARK of 12 bytes (21 expected)", 1},
        {"serial-line packet without bytes (event 0x02)", 1}}},
      {"times that do not fit their bytes: the packet's time for each",
       [&](auto& f) {
         OddPacket(f, {1, 2, 3}, [&](JnlBlockBuilder& b) { b.Times(oddTimes, 1); });
       },
       {{1, s2, LineEvent::Data, 1}, {1, s2, LineEvent::Data, 2}, {1, s2, LineEvent::Data, 3}},
       {{"enhanced packet option TIMES that does not fit its bytes (they take its time)", 1}}},
      {"a packet of an interface not described",
       [&](auto& f) { OddPacket(f, {'x'}, none, 7); },
       {},
       {{"enhanced packet of an interface not described", 1}}},
      {"a serial-line packet shorter than its header",
       [&](auto& f) {
         OddPacket(f, {0, 0, 0, 2}, none, 0, true);
       },
       {},
       {{"serial-line packet shorter than its 12-byte header", 1}}},
      {"a mark of a kind not known",
       [&](auto& f) {
         JnlPacket p;
         p.wallNs = kTestEpoch + s2;
         p.eventCode = JNL_RTAC_STATUS;
         p.mark = &unknown;
         JnlPutPacket(p, &f);
       },
       {},
       {{"mark of kind 99", 1}}},
      {"a section's and its interfaces' odd options",
       {},
       {},
       {{"section header option 77", 1},
        {"section header custom option of PEN 12345", 1},
        {"interface description option PORT of 3 bytes (2 expected)", 2},
        {"interface description option if_tsoffset of 4 bytes (8 expected)", 2}},
       [](JnlBlockBuilder& b) {
         b.OptionU32(77, 0);
         OtherPen(b, 19373, 12345);
       },
       [](JnlBlockBuilder& b) {
         const uint8_t port[3] = {2, 0, 0};
         b.Custom(JNL_CUSTOM_PORT, port, 3);
         b.OptionU32(JNL_IF_TSOFFSET, 5);
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = AroundTwoPackets(c.between, c.section, c.ports);
    for (size_t chunk : {size_t{0}, size_t{5}}) {
      TestRead r = TestReadAll(file, chunk);
      EXPECT_EQ(r.problem, "") << c.name;
      std::vector<JnlEvent> events;
      for (const JnlItem& item : r.items) events.push_back(item.event);
      std::vector<JnlEvent> want = {{1, 1000000000, LineEvent::Data, 'A'},
                                    {1, 1000000000, LineEvent::Data, 'B'}};
      want.insert(want.end(), c.middle.begin(), c.middle.end());
      want.push_back({1, 3000000000, LineEvent::Data, 'C'});
      EXPECT_EQ(events, want) << c.name;
    }
    JnlReader reader;
    reader.Feed(file.data(), file.size());
    reader.Finish();
    JnlItem item;
    while (reader.Next(&item) == JnlStep::Item) {
    }
    ASSERT_EQ(reader.Skipped().size(), c.skipped.size()) << c.name;
    for (size_t i = 0; i < c.skipped.size(); ++i) {
      EXPECT_EQ(reader.Skipped()[i].what, c.skipped[i].what) << c.name;
      EXPECT_EQ(reader.Skipped()[i].count, c.skipped[i].count) << c.name;
    }
    EXPECT_EQ(reader.ParsedBytes(), file.size()) << c.name;
  }
  JnlReader own;
  std::vector<uint8_t> journal = TestJournal(TestRandomSteps(4, 3000));
  own.Feed(journal.data(), journal.size());
  own.Finish();
  JnlItem item;
  while (own.Next(&item) == JnlStep::Item) {
  }
  EXPECT_TRUE(own.Skipped().empty());
}

// A mark of a journal written before marks had modem lines (19 bytes) reads as it did; another
// program's status change without bytes gives its control lines, without saying which changed.
TEST(JnlReader, ReadsOlderMarksAndOtherProgramsStatusChanges) {
  std::vector<uint8_t> f = AroundTwoPackets([](std::vector<uint8_t>& f) {
    uint8_t old[JNL_MARK_BYTES_SHORT] = {static_cast<uint8_t>(JnlMarkKind::StoreLeftOut), 1, 0, 0,
                                         12};
    OddPacket(f, {}, [&](JnlBlockBuilder& b) { b.Custom(JNL_CUSTOM_MARK, old, sizeof old); });
    std::vector<uint8_t> status = {0, 0, 0, 2, 0, 0, 0, 0, JNL_RTAC_STATUS, 0x15, 0, 0};
    OddPacket(
        f, status, [](JnlBlockBuilder&) {}, 1, true);
  });
  TestRead r = TestReadAll(f);
  EXPECT_EQ(r.problem, "");
  ASSERT_EQ(r.items.size(), 5u);
  const JnlMark& left = r.items[2].mark;  // after A and B
  EXPECT_EQ(left.kind, JnlMarkKind::StoreLeftOut);
  EXPECT_EQ(left.count, 12u);
  EXPECT_EQ(left.lines, 0);
  const JnlMark& lines = r.items[3].mark;
  EXPECT_EQ(lines.kind, JnlMarkKind::ModemLines);
  EXPECT_EQ(lines.com, 2);
  EXPECT_EQ(lines.ns, 2000000000u);
  EXPECT_EQ(JnlMarkText(lines), "CTS on, DSR on, DCD off, RI off, DTR on, RTS off");
}

// A note is a mark filed by its time: one between two bytes of a message leaves the message
// whole (one packet), and its text comes back as given, also one longer than an option holds
// (written as several comments).
TEST(JnlReader, ANoteComesBackWholeAndCutsNoMessage) {
  std::string longText;
  while (longText.size() < JNL_OPTION_MAX + 100)
    longText +=
        "Ventil \xC3\xB6"
        "ffnet \xE2\x82\xAC; ";
  const std::string shortText = std::string("a\tb\x07\x1B[2J\r\n\0z", 13);
  std::vector<TestStep> steps;
  uint64_t ns = 1000000;
  for (int i = 0; i < 4; ++i, ns += 1042000) {
    steps.push_back(
        {TestStep::Event, {1, ns, LineEvent::Data, static_cast<uint8_t>(0x41 + i)}, {}, 0});
    if (i == 1 || i == 2) {  // within the message, between its second and third byte and after
      JnlMark m;
      m.kind = JnlMarkKind::Note;
      m.ns = ns + 500000;
      m.text = i == 1 ? shortText : longText;
      steps.push_back({TestStep::Mark, {}, m, 0});
    }
  }
  std::vector<uint8_t> file = TestJournal(steps);
  std::vector<TestPacket> packets = TestPackets(file);
  ASSERT_EQ(packets.size(), 3u);  // the message whole, then the two notes
  EXPECT_EQ(packets[0].payload, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(packets[1].comment, shortText);
  TestRead r = TestReadAll(file, 1000);
  ASSERT_EQ(r.problem, "");
  ASSERT_EQ(r.items.size(), 6u);
  EXPECT_EQ(r.items[2].mark.text, shortText);  // after A and B, by its time
  EXPECT_EQ(r.items[4].mark.text, longText);   // after C
  EXPECT_EQ(r.items[4].mark.kind, JnlMarkKind::Note);
  EXPECT_EQ(JnlMarkText(r.items[4].mark), longText);
}

TEST(JnlReader, KindsPassedOverAreBounded) {
  std::vector<uint8_t> file = AroundTwoPackets([](auto& f) {
    OddPacket(f, {'x'}, [](JnlBlockBuilder& b) {
      for (uint16_t code = 100; code < 100 + JNL_MAX_SKIP_KINDS + 10; ++code) b.OptionU32(code, 0);
    });
  });
  JnlReader reader;
  reader.Feed(file.data(), file.size());
  reader.Finish();
  JnlItem item;
  size_t items = 0;
  while (reader.Next(&item) == JnlStep::Item) ++items;
  EXPECT_EQ(items, 4u);
  ASSERT_EQ(reader.Skipped().size(), JNL_MAX_SKIP_KINDS + 1);
  EXPECT_EQ(reader.Skipped().back().what, "things of other kinds");
  EXPECT_EQ(reader.Skipped().back().count, 10u);
}

TEST(JnlReader, ReadsSectionsOneAfterTheOther) {
  std::vector<uint8_t> good = Small();
  std::vector<uint8_t> file = good;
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

// Everything an item says, the line and section too: what --messages takes from it.
std::string Differ(const TestRead& got, const TestRead& want) {
  if (got.problem != want.problem) return "problem " + got.problem + " vs " + want.problem;
  if (got.skipped.size() != want.skipped.size()) return "kinds passed over";
  for (size_t i = 0; i < got.skipped.size(); ++i)
    if (got.skipped[i].what != want.skipped[i].what ||
        got.skipped[i].count != want.skipped[i].count)
      return "passed over: " + got.skipped[i].what;
  for (size_t i = 0; i < got.items.size() && i < want.items.size(); ++i) {
    const JnlItem& g = got.items[i];
    const JnlItem& w = want.items[i];
    bool same = g.isMark == w.isMark && (g.isMark ? g.mark == w.mark : g.event == w.event) &&
                g.epochNs == w.epochNs && g.section == w.section && g.line == w.line;
    if (!same) return "item " + std::to_string(i);
  }
  if (got.items.size() != want.items.size())
    return "count " + std::to_string(got.items.size()) + " vs " + std::to_string(want.items.size());
  return "";
}

// Packets as no framer lays them out, in sections one after the other: out of time order,
// overlapping and at equal times; a third interface for COM2 on another line; conditions and
// marks; times at one distance, at ragged ones, at none (equal), without TIMES and with TIMES
// that do not fit.
std::vector<uint8_t> Tangled(uint32_t seed, int sections) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> f;
  for (int section = 0; section < sections; ++section) {
    JnlSession s = TestSession(section % 2 == 1);
    JnlPutSectionHeader(s, &f);
    JnlPutInterface(s, 1, &f);
    JnlPutInterface(s, 2, &f);
    s.ports[1].line = {19200, 7, 'E', 1};
    JnlPutInterface(s, 2, &f);
    uint64_t base = 1000000;
    for (int i = 0; i < 300; ++i) {
      base += rng() % 3000000;
      uint64_t first = base + (rng() % 4 == 0 ? rng() % 20000000 : 0) - rng() % 1000000;
      std::vector<uint8_t> bytes(1 + rng() % 40), times;
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      JnlTimesEncoder encoder;
      encoder.Start(first, &times);
      uint64_t step = rng() % 3 == 0 ? 0 : 1042000, ns = first;
      for (size_t k = 1; k < bytes.size(); ++k)
        encoder.Add(ns += rng() % 5 == 0 ? rng() % 3000 : step);
      encoder.Finish();
      if (rng() % 10 == 0) times.assign(3, 0xFF);  // does not fit
      JnlMark mark;
      mark.kind = static_cast<JnlMarkKind>(1 + rng() % 8);
      mark.com = static_cast<int>(rng() % 3);
      JnlPacket p;
      p.com = 1 + static_cast<int>(rng() % 2);
      p.wallNs = kTestEpoch + first;
      p.bytes = bytes.data();
      p.n = bytes.size();
      uint64_t r = rng() % 20;
      if (r == 0) {
        p.mark = &mark;
        p.eventCode = JNL_RTAC_STATUS;
        p.n = 0;
      } else if (r == 1) {
        p.eventCode = JNL_RTAC_BREAK;
        p.n = 1;
      } else if (r > 3) {
        p.times = rng() % 8 ? times.data() : nullptr;
        p.timesBytes = p.times ? times.size() : 0;
      }
      size_t at = f.size();
      JnlPutPacket(p, &f);
      if (p.com == 2 && rng() % 3 == 0) f[at + 8] = 2;  // the third interface's
    }
  }
  return f;
}

// The batches are the way --messages reads; one item at a time is the reference they equal:
// the same items with their sections and lines, the same problem, the same things passed
// over, in any pieces of input, and both ways in turn.
TEST(JnlReader, BatchesGiveWhatItemsOneAtATimeGive) {
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    cases.push_back({"framed " + std::to_string(seed),
                     TestJournal(TestRandomSteps(seed, 3000), TestSession(seed % 2 == 0),
                                 seed % 3 == 0 ? 0 : 3645833, seed % 4 == 0 ? 5 : 1024)});
    std::vector<uint8_t> tangled = Tangled(seed, 1 + seed % 3);
    cases.push_back({"tangled " + std::to_string(seed), tangled});
    size_t cut = tangled.size() / 2 + seed * 37;
    cases.push_back({"tangled and cut " + std::to_string(seed),
                     std::vector<uint8_t>(tangled.begin(), tangled.begin() + cut)});
  }
  for (const Case& c : cases) {
    TestRead want = TestReadAll(c.file);
    ASSERT_GT(want.items.size(), 100u) << c.name;
    for (size_t chunk : {size_t{0}, size_t{7}, size_t{65536}})
      for (TestTake take : {TestTake::Batches, TestTake::Mixed})
        ASSERT_EQ(Differ(TestReadAll(c.file, chunk, take), want), "")
            << c.name << ", chunk " << chunk << (take == TestTake::Mixed ? ", mixed" : "");
  }
}

// Beyond the bound of packets held, the earliest events go out before the rest is read: the
// batches too, and no batch exceeds its bound.
TEST(JnlReader, BatchesKeepTheBoundOfPacketsHeld) {
  JnlSession s = TestSession();
  std::vector<uint8_t> file;
  JnlPutSectionHeader(s, &file);
  JnlPutInterface(s, 1, &file);
  JnlPutInterface(s, 2, &file);
  const size_t n = JNL_MAX_HELD_RUNS + 100;
  uint8_t bytes[3] = {7, 8, 9};
  std::vector<uint8_t> times;
  JnlTimesEncoder encoder;
  for (size_t i = 0; i < n; ++i) {
    JnlPacket p;
    p.com = 1 + static_cast<int>(i % 2);
    p.wallNs = kTestEpoch + (n - i) * 1000;
    times.clear();
    encoder.Start(p.wallNs, &times);
    encoder.Add(p.wallNs + 600 * (i % 3));
    encoder.Add(p.wallNs + 1500);
    encoder.Finish();
    p.bytes = bytes;
    p.n = 3;
    p.times = times.data();
    p.timesBytes = times.size();
    JnlPutPacket(p, &file);
  }
  TestRead want = TestReadAll(file);
  ASSERT_EQ(want.items.size(), 3 * n);
  EXPECT_EQ(Differ(TestReadAll(file, 4096, TestTake::Batches), want), "");
  JnlReader reader;
  reader.Feed(file.data(), file.size());
  reader.Finish();
  JnlBatch batch;
  while (reader.NextBatch(&batch) == JnlStep::Item)
    ASSERT_LE(batch.events.size(), JNL_BATCH_EVENTS);
}

}  // namespace
