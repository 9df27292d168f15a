// The framer's message boundaries and the order of its packets, read from its output.
#include "pcapng/journal_framer.h"

#include <gtest/gtest.h>

#include "pcapng/journal_fixture.h"

namespace {

constexpr uint64_t kGap = 1000;

struct Op {
  enum Kind { Byte, Condition, Through, Flush, Mark, EndBefore } kind;
  int com = 1;
  uint64_t ns = 0;
  uint8_t byte = 0;
  LineEvent event = LineEvent::Data;
};

Op B(int com, uint64_t ns, uint8_t byte) {
  return {Op::Byte, com, ns, byte};
}

std::vector<TestPacket> Frame(const std::vector<Op>& ops, uint64_t gap = kGap, uint32_t max = 4) {
  JnlFramer f(TestSession());
  f.SetFraming(1, gap, max);
  f.SetFraming(2, gap, max);
  f.BeginSection(0);
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::Byte:
        f.Add(op.com, op.ns, LineEvent::Data, op.byte);
        break;
      case Op::Condition:
        f.Add(op.com, op.ns, op.event, op.byte);
        break;
      case Op::Through:
        f.Through(op.ns);
        break;
      case Op::Flush:
        f.Flush();
        break;
      case Op::EndBefore:
        f.EndBegunBefore(op.ns);
        break;
      case Op::Mark: {
        JnlMark m;
        m.kind = JnlMarkKind::TriggerStart;
        m.com = op.com;
        m.ns = op.ns;
        f.AddMark(m);
        break;
      }
    }
  }
  auto out = f.Output();
  return TestPackets({out.begin(), out.end()});
}

TestPacket Data(int com, uint64_t ns, std::vector<uint8_t> bytes) {
  return {com, ns, JNL_RTAC_RX_START, std::move(bytes), JNL_FLAG_INBOUND, ""};
}

TEST(JnlFramer, MessageBoundaries) {
  const Op flush{Op::Flush};
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<TestPacket> packets;
    uint64_t gap = kGap;
  } cases[] = {
      {"a gap of the frame gap keeps the message, one more ns ends it",
       {B(1, 0, 1), B(1, 500, 2), B(1, 1500, 3), B(1, 2501, 4), flush},
       {Data(1, 0, {1, 2, 3}), Data(1, 2501, {4})}},
      {"the maximum length ends a message at once",
       {B(1, 0, 1), B(1, 10, 2), B(1, 20, 3), B(1, 30, 4), B(1, 40, 5)},
       {Data(1, 0, {1, 2, 3, 4})}},
      {"a quiet line ends its message once Through is past the gap",
       {B(1, 0, 1), B(1, 10, 2), {Op::Through, 1, 1010}},
       {}},
      {"... and not before",
       {B(1, 0, 1), B(1, 10, 2), {Op::Through, 1, 1011}},
       {Data(1, 0, {1, 2})}},
      {"nothing leaves an open message without Flush", {B(2, 0, 1), B(2, 5, 2)}, {}},
      {"bytes of the other port do not end a message",
       {B(1, 0, 1), B(2, 5, 9), B(1, 10, 2), B(2, 15, 8), flush},
       {Data(1, 0, {1, 2}), Data(2, 5, {9, 8})}},
      {"a finished message waits for the other port's earlier one",
       {B(1, 0, 1), B(2, 5, 9), B(2, 2000, 8), B(1, 10, 2)},
       {}},
      {"... which then goes out first",
       {B(1, 0, 1), B(2, 5, 9), B(2, 2000, 8), B(1, 10, 2), {Op::Through, 1, 1011}},
       {Data(1, 0, {1, 2}), Data(2, 5, {9})}},
      {"a line condition stands between two messages",
       {B(1, 0, 1),
        {Op::Condition, 1, 10, 0x41, LineEvent::Framing},
        B(1, 20, 2),
        {Op::Condition, 1, 30, 0x42, LineEvent::Parity},
        {Op::Condition, 1, 40, 0, LineEvent::Break},
        {Op::Condition, 1, 50, 0, LineEvent::Overrun},
        flush},
       {Data(1, 0, {1}),
        {1, 10, JNL_RTAC_FRAMING, {0x41}, 0x80000001u, "framing error on 0x41"},
        Data(1, 20, {2}),
        {1, 30, JNL_RTAC_PARITY, {0x42}, 0x01000001u, "parity error on 0x42"},
        {1, 40, JNL_RTAC_BREAK, {0}, 0x80000001u, "break"},
        {1, 50, JNL_RTAC_OVERFLOW, {}, 0x00000001u, "overrun"}}},
      {"another port's condition does not end a message",
       {B(1, 0, 1), {Op::Condition, 2, 5, 0x41, LineEvent::Framing}, B(1, 10, 2), flush},
       {Data(1, 0, {1, 2}),
        {2, 5, JNL_RTAC_FRAMING, {0x41}, 0x80000001u, "framing error on 0x41"}}},
      {"a byte at the time of one placed elsewhere since begins a message",
       {B(1, 0, 1), B(2, 10, 9), B(1, 10, 2), B(1, 11, 3), flush},
       {Data(1, 0, {1}), Data(2, 10, {9}), Data(1, 10, {2, 3})}},
      {"... so does one at the time of a mark",
       {B(1, 0, 1), {Op::Mark, 1, 10}, B(1, 10, 2), flush},
       {Data(1, 0, {1}), {1, 10, JNL_RTAC_STATUS, {}, 0, "trigger start"}, Data(1, 10, {2})}},
      {"a mark inside a message goes out after it, in time order",
       {B(1, 0, 1), {Op::Mark, 2, 5}, B(1, 10, 2), flush},
       {Data(1, 0, {1, 2}), {2, 5, JNL_RTAC_STATUS, {}, 0, "trigger start"}}},
      {"a byte before the message's last one ends it",
       {B(1, 100, 1), B(1, 50, 2), flush},
       {Data(1, 100, {1}), Data(1, 50, {2})}},
      {"a message begun before the limit ends there, its gap not run out",
       {B(1, 0, 1), B(1, 10, 2), B(2, 20, 9), {Op::EndBefore, 1, 15}},
       {Data(1, 0, {1, 2})}},
      {"... one begun at the limit stays open", {B(1, 15, 1), {Op::EndBefore, 1, 15}}, {}},
      {"frame gap 0: one packet per byte, also at the same time",
       {B(1, 0, 1), B(1, 0, 2), B(1, 5, 3)},
       {Data(1, 0, {1}), Data(1, 0, {2}), Data(1, 5, {3})},
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(Frame(c.ops, c.gap), c.packets) << c.name;
}

// A modem change is a status change naming what changed since the port's last one (all of
// the port's lines when they were found at an open); it cuts no message, and a look that
// changed nothing writes nothing.
TEST(JnlFramer, ModemChangesAreStatusChangesNamingWhatChanged) {
  auto modem = [](int com, uint64_t ns, uint8_t lines) {
    return Op{Op::Condition, com, ns, lines, LineEvent::Modem};
  };
  auto status = [](int com, uint64_t ns, const char* text) {
    return TestPacket{com, ns, JNL_RTAC_STATUS, {}, 0, text};
  };
  std::vector<Op> ops = {modem(1, 0, LINE_CTS | LINE_FOUND),
                         B(1, 10, 1),
                         modem(1, 20, LINE_CTS | LINE_DSR),
                         B(1, 30, 2),
                         modem(1, 40, LINE_CTS | LINE_DSR),
                         modem(2, 50, LINE_DCD),
                         modem(1, 60, 0),
                         modem(1, 70, LINE_RI | LINE_FOUND),
                         {Op::Flush}};
  EXPECT_EQ(
      Frame(ops),
      (std::vector<TestPacket>{
          status(1, 0, "CTS on, DSR off, DCD off, RI off"), Data(1, 10, {1, 2}),
          status(1, 20, "DSR on"), status(2, 50, "CTS off, DSR off, DCD on, RI off"),
          status(1, 60, "CTS off, DSR off"), status(1, 70, "CTS off, DSR off, DCD off, RI on")}));

  // Tap mode's device has the DTR and RTS put on it as well; the reader gives the lines back.
  JnlFramer f(TestSession(true));
  f.Add(2, 0, LineEvent::Modem, LINE_DTR | LINE_FOUND);
  f.Add(2, 5, LineEvent::Modem, LINE_DTR | LINE_RTS);
  f.Flush();
  auto out = f.Output();
  std::vector<uint8_t> file(out.begin(), out.end());
  std::vector<TestPacket> packets = TestPackets(file);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].comment, "CTS off, DSR off, DCD off, RI off, DTR on, RTS off");
  EXPECT_EQ(packets[1].comment, "RTS on");
  TestRead r = TestReadAll(file);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1].mark.kind, JnlMarkKind::ModemLines);
  EXPECT_EQ(r.items[1].mark.lines, LINE_DTR | LINE_RTS);
  EXPECT_EQ(r.items[1].mark.changed, LINE_RTS);
}

// What the format cannot hold ends a message: a length beyond the longest packet, a
// distance between two bytes that the byte times cannot hold. Every time reads back exactly.
TEST(JnlFramer, TheFormatsLimitsEndAMessage) {
  struct Case {
    const char* name;
    uint32_t maxBytes;
    std::vector<uint64_t> ns;
    std::vector<size_t> lengths;
  } cases[] = {
      {"a maximum beyond the longest packet", 100000, std::vector<uint64_t>(65536, 7), {65535, 1}},
      {"a distance of 2^62 ns", 1024, {0, 1, (1ull << 62) + 1, (1ull << 62) + 2}, {2, 2}},
      {"... and one ns less", 1024, {0, 1, 1ull << 62}, {3}},
  };
  for (const Case& c : cases) {
    JnlFramer f(TestSession());
    f.SetFraming(1, UINT64_MAX, c.maxBytes);
    f.BeginSection(0);
    for (size_t i = 0; i < c.ns.size(); ++i)
      f.Add(1, c.ns[i], LineEvent::Data, static_cast<uint8_t>(i));
    f.EndSection(c.ns.back());
    std::vector<uint8_t> file(f.Output().begin(), f.Output().end());
    std::vector<size_t> lengths;
    for (const TestPacket& p : TestPackets(file)) lengths.push_back(p.payload.size());
    EXPECT_EQ(lengths, c.lengths) << c.name;
    TestRead r = TestReadAll(file);
    EXPECT_EQ(r.problem, "") << c.name;
    ASSERT_EQ(r.items.size(), c.ns.size()) << c.name;
    for (size_t i = 0; i < c.ns.size(); ++i) EXPECT_EQ(r.items[i].event.ns, c.ns[i]) << c.name;
  }
}

TEST(JnlFramer, TapModeDataIsOutboundFromTheApplication) {
  JnlFramer f(TestSession(true));
  f.Add(1, 0, LineEvent::Data, 0x01);
  f.Add(2, 5000000, LineEvent::Data, 0x02);
  f.Flush();
  auto out = f.Output();
  std::vector<TestPacket> packets = TestPackets({out.begin(), out.end()});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].code, JNL_RTAC_TX_START);
  EXPECT_EQ(packets[0].flags, JNL_FLAG_OUTBOUND);
  EXPECT_EQ(packets[1].code, JNL_RTAC_RX_START);
  EXPECT_EQ(packets[1].flags, JNL_FLAG_INBOUND);
}

TEST(JnlFramer, SectionsBeginWithTheirHeaderAndEndWithStatistics) {
  JnlFramer f(TestSession());
  f.Add(1, 100, LineEvent::Data, 1);  // begins a section by itself
  JnlMark lost;
  lost.kind = JnlMarkKind::EventsLost;
  lost.com = 2;
  lost.loss = JnlLoss::DeviceOverrun;
  lost.count = 7;
  f.AddMark(lost);
  lost.loss = JnlLoss::JournalDrop;
  lost.count = 5;
  f.AddMark(lost);
  f.EndSection(500);
  EXPECT_EQ(f.Counts(1).written, 1u);
  EXPECT_EQ(f.Counts(2).deviceLost, 7u);
  EXPECT_EQ(f.Counts(2).monitorLost, 5u);
  f.BeginSection(600);  // the next file
  f.EndSection(700);
  auto out = f.Output();
  std::vector<uint32_t> expected = {JNL_BLOCK_SHB, JNL_BLOCK_IDB, JNL_BLOCK_IDB, JNL_BLOCK_EPB,
                                    JNL_BLOCK_EPB, JNL_BLOCK_EPB, JNL_BLOCK_ISB, JNL_BLOCK_ISB,
                                    JNL_BLOCK_SHB, JNL_BLOCK_IDB, JNL_BLOCK_IDB, JNL_BLOCK_ISB,
                                    JNL_BLOCK_ISB};
  EXPECT_EQ(TestBlockTypes({out.begin(), out.end()}), expected);
  // The writer takes whole blocks: one at a time, then the rest.
  std::span<const uint8_t> first = f.NextBlock();
  EXPECT_EQ(first.size(), TestLe32(out.data() + 4));
  f.Consume(first.size());
  EXPECT_EQ(TestLe32(f.Output().data()), JNL_BLOCK_IDB);
  f.Consume(f.Output().size());
  EXPECT_TRUE(f.Output().empty());
  EXPECT_TRUE(f.NextBlock().empty());
}

TEST(JnlFramer, LineChangesNameTheNextSectionsInterfaces) {
  JnlFramer f(TestSession());
  f.BeginSection(0);
  JnlMark m;
  m.kind = JnlMarkKind::LineChanged;
  m.com = 0;
  m.line = {19200, 7, 'E', 2};
  f.AddMark(m);
  EXPECT_EQ(f.Session().ports[0].line, m.line);
  EXPECT_EQ(f.Session().ports[1].line, m.line);
  std::vector<TestPacket> packets = TestPackets({f.Output().begin(), f.Output().end()});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].comment, "line settings 19200 7E2");
}

TEST(JnlFramer, SetLineNamesTheNextSectionWithoutAPacket) {
  JnlFramer f(TestSession());
  f.BeginSection(0);
  f.SetLine(2, {115200, 8, 'O', 1});
  EXPECT_TRUE(TestPackets({f.Output().begin(), f.Output().end()}).empty());
  f.BeginSection(10);
  EXPECT_EQ(f.Session().ports[1].line, (JnlLine{115200, 8, 'O', 1}));
  EXPECT_EQ(f.Session().ports[0].line, (JnlLine{9600, 8, 'N', 1}));
  std::string out(f.Output().begin(), f.Output().end());
  EXPECT_NE(out.find("COM2, 115200 8O1"), std::string::npos);
}

TEST(JnlFramer, PacketsWaitingForAnOpenMessageAreBounded) {
  // COM1's message never ends by its gap; COM2 sends a packet per byte meanwhile.
  JnlFramer f(TestSession());
  f.SetFraming(1, UINT64_MAX, 1024);
  f.SetFraming(2, 0, 1024);
  std::vector<TestStep> steps;
  for (uint64_t i = 0; i < 40000; ++i) {
    int com = i % 1000 == 0 ? 1 : 2;
    steps.push_back({TestStep::Event, {com, 1000 * i, LineEvent::Data, 0x55}, {}, 0});
    TestFeed(f, steps.back());
    if (i == 30000) {
      // Out before COM1's message would have ended.
      EXPECT_FALSE(TestPackets({f.Output().begin(), f.Output().end()}).empty());
    }
  }
  f.EndSection(40000000);
  TestRead r = TestReadAll({f.Output().begin(), f.Output().end()});
  ASSERT_EQ(r.items.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(r.items[i].event, steps[i].event) << i;
}

TEST(JnlFramer, PacketsAreInTheOrderOfTheirFirstTime) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::vector<TestPacket> packets = TestPackets(TestJournal(TestRandomSteps(seed, 3000)));
    ASSERT_GT(packets.size(), 100u);
    for (size_t i = 1; i < packets.size(); ++i)
      ASSERT_LE(packets[i - 1].ns, packets[i].ns) << "seed " << seed << " packet " << i;
  }
}

}  // namespace

// QuietNs is the exact edge of Through's rule: a ns before it keeps the message, it ends it;
// OpenSinceNs is the oldest open message's first byte. Both are "none" with nothing open.
TEST(JnlFramer, TheQuietTimeIsWhereThroughEndsTheMessage) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    uint64_t quiet, since;
  } cases[] = {
      {"nothing open", {}, UINT64_MAX, UINT64_MAX},
      {"one message: its last byte and the gap", {B(1, 0, 1), B(1, 300, 2)}, 1301, 0},
      {"the earlier edge of two ports, the older first byte",
       {B(2, 100, 1), B(1, 200, 2), B(2, 900, 3)},
       1201,
       100},
      {"a message ended by a condition is not open",
       {B(1, 0, 1), {Op::Condition, 1, 10, 0, LineEvent::Break}},
       UINT64_MAX,
       UINT64_MAX},
  };
  for (const Case& c : cases) {
    JnlFramer f(TestSession());
    f.SetFraming(1, kGap, 64);
    f.SetFraming(2, kGap, 64);
    f.BeginSection(0);
    for (const Op& op : c.ops)
      f.Add(op.com, op.ns, op.kind == Op::Byte ? LineEvent::Data : op.event, op.byte);
    EXPECT_EQ(f.QuietNs(), c.quiet) << c.name;
    EXPECT_EQ(f.OpenSinceNs(), c.since) << c.name;
    if (c.quiet == UINT64_MAX) continue;
    f.Through(c.quiet - 1);
    EXPECT_EQ(f.QuietNs(), c.quiet) << c.name << ": still open a ns before";
    f.Through(c.quiet);
    EXPECT_GT(f.QuietNs(), c.quiet) << c.name << ": ended at it";
  }
  // A gap of hours does not wrap.
  JnlFramer f(TestSession());
  f.SetFraming(1, UINT64_MAX, 64);
  f.Add(1, 5, LineEvent::Data, 1);
  EXPECT_EQ(f.QuietNs(), UINT64_MAX);
  EXPECT_EQ(f.OpenSinceNs(), 5u);
}
