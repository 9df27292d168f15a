// Messages from events: the framing rule (the same packets as the journal's framer makes),
// line ends, line conditions, both ports at once, auto's pick, what settles, what is kept.
#include "analysis/session.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "pcapng/journal_fixture.h"

namespace {

struct Shape {
  int com;
  LineEvent kind;
  std::string bytes;  // as hex
};

std::vector<Shape> Shapes(const TestLine& t) {
  std::vector<Shape> shapes;
  for (size_t i = 0; i < t.session.Count(); ++i) {
    const AnaMessage& m = t.session.At(i);
    std::string hex;
    char two[4];
    for (uint8_t b : t.BytesOf(i)) {
      std::snprintf(two, sizeof two, "%s%02X", hex.empty() ? "" : " ", b);
      hex += two;
    }
    shapes.push_back({m.com, m.kind, hex});
  }
  return shapes;
}

bool operator==(const Shape& a, const Shape& b) {
  return a.com == b.com && a.kind == b.kind && a.bytes == b.bytes;
}

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.com << ":" << static_cast<int>(s.kind) << ":[" << s.bytes << "]";
}

constexpr LineEvent D = LineEvent::Data;

TEST(Framing, MessagesEndByTheGapTheMaximumAndLineConditions) {
  AnaConfig c = ConfigOf(CfgProtocol::None);
  c.maxBytes = 4;
  TestLine t(c);
  const uint64_t ch = t.CharNs(1);  // 1041667 ns at 9600 8N1; the gap is 3.5 of them
  const uint64_t gap = JnlDefaultGapNs(JnlLine{});
  uint64_t ns = t.end;
  auto at = [&](int com, uint64_t after, uint8_t byte, LineEvent kind = D) {
    ns += after;
    t.Event(com, ns, kind, byte);
  };
  at(1, ch, 0x01);
  at(1, gap, 0x02);      // exactly the gap: joins
  at(1, gap + 1, 0x03);  // one ns more: the next message
  at(2, 10, 0x20);       // the other port: a message of its own, the first goes on
  at(1, ch, 0x04);
  at(2, ch, 0x21);
  at(1, ch, 0x05);
  at(1, ch, 0x06);  // the fourth byte: the maximum
  at(1, ch, 0x07);
  at(1, ch, 0, LineEvent::Break);  // ends its port's message, a message of its own
  at(1, ch, 0x08);
  ns -= ch / 2;
  t.Event(1, ns, D, 0x09);  // a stamp that runs back begins the next
  at(1, ch, 0x41, LineEvent::Parity);
  t.session.Finish();
  std::vector<Shape> want = {
      {1, D, "01 02"}, {1, D, "03 04 05 06"},        {2, D, "20 21"},
      {1, D, "07"},    {1, LineEvent::Break, ""},    {1, D, "08"},
      {1, D, "09"},    {1, LineEvent::Parity, "41"},
  };
  EXPECT_EQ(Shapes(t), want);
  EXPECT_TRUE(t.session.At(1).flags & ANA_FULL);
  EXPECT_EQ(t.session.Summary(t.session.At(7)), "parity error on 0x41");
  EXPECT_EQ(t.session.Summary(t.session.At(4)), "break");
}

TEST(Framing, AGapOfZeroMakesAMessageOfEveryByte) {
  AnaConfig c = ConfigOf(CfgProtocol::None);
  c.gap = {JnlGap::Fixed, 0};
  TestLine t(c);
  t.Send(1, Hex("01 02 03"));
  t.session.Finish();
  EXPECT_EQ(Shapes(t), (std::vector<Shape>{{1, D, "01"}, {1, D, "02"}, {1, D, "03"}}));
}

// The journal's framer and the analysis frame one stream alike: the packets of a journal are
// the messages of the monitor.
TEST(Framing, TheSameMessagesAsTheJournalsPackets) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint64_t gap = 3 * kMs;
    const uint32_t max = 1 + rng() % 12;
    JnlFramer framer(TestSession());
    framer.SetFraming(1, gap, max);
    framer.SetFraming(2, gap, max);
    AnaConfig c = ConfigOf(CfgProtocol::None);
    c.gap = {JnlGap::Fixed, gap};
    c.maxBytes = max;
    TestLine t(c);
    uint64_t ns = 5 * kMs;
    for (int i = 0; i < 400; ++i) {
      ns += 1 + (rng() % 4 == 0 ? rng() % (2 * gap) : rng() % (gap / 4));  // never the same ns
      int com = 1 + static_cast<int>(rng() % 2);
      LineEvent kind = rng() % 25 == 0   ? LineEvent::Break
                       : rng() % 25 == 0 ? LineEvent::Framing
                                         : D;
      auto byte = static_cast<uint8_t>(rng());
      framer.Add(com, ns, kind, byte);
      t.Event(com, ns, kind, byte);
    }
    framer.Flush();
    t.session.Finish();
    std::vector<uint8_t> file(framer.Output().begin(), framer.Output().end());
    std::vector<Shape> packets;
    for (const TestPacket& p : TestPackets(file)) {
      LineEvent kind = p.code == JNL_RTAC_BREAK     ? LineEvent::Break
                       : p.code == JNL_RTAC_FRAMING ? LineEvent::Framing
                                                    : D;
      std::string hex;
      char two[4];
      if (kind != LineEvent::Break)
        for (uint8_t b : p.payload) {
          std::snprintf(two, sizeof two, "%s%02X", hex.empty() ? "" : " ", b);
          hex += two;
        }
      packets.push_back({p.com, kind, hex});
    }
    EXPECT_EQ(Shapes(t), packets);
  }
}

TEST(Framing, TextLinesEndAtTheirLineEndsNotAtAGap) {
  TestLine t(ConfigOf(CfgProtocol::Lines));
  t.Send(1, Text("AB\r\nCD\rEF\nG"));
  t.Send(1, Text("H\n"), 500 * kMs);  // a pause inside a line does not end it
  t.Send(2, Text("ok\r"));
  t.session.Finish();
  std::vector<Shape> want = {{1, D, "41 42 0D 0A"},
                             {1, D, "43 44 0D"},
                             {1, D, "45 46 0A"},
                             {1, D, "47 48 0A"},
                             {2, D, "6F 6B 0D"}};
  EXPECT_EQ(Shapes(t), want);
}

TEST(Framing, ModbusAsciiFramesBeginAtTheirColon) {
  TestLine t(ConfigOf(CfgProtocol::ModbusAscii));
  t.Send(1, Text("xx:1107"));
  t.Send(1, Text("E8\r\n"), 200 * kMs);  // ASCII allows pauses within a frame
  t.Send(1, Text(":1107E8\r\n"));
  t.session.Finish();
  ASSERT_EQ(t.session.Count(), 3u);
  EXPECT_EQ(t.BytesOf(0), Text("xx"));
  EXPECT_EQ(t.BytesOf(1), Text(":1107E8\r\n"));
  EXPECT_EQ(t.session.At(1).check, AnaCheck::Ok);
  EXPECT_EQ(t.session.At(0).check, AnaCheck::Bad);
}

TEST(Framing, SilencesAndTimesOfAMessage) {
  TestLine t(ConfigOf(CfgProtocol::None));
  const uint64_t ch = t.CharNs(1);
  uint64_t start = t.end;
  t.Send(1, Hex("01 02"), 0);
  t.Send(2, Hex("03"), 7 * kMs);
  t.session.Finish();
  const AnaMessage& first = t.session.At(0);
  const AnaMessage& second = t.session.At(1);
  EXPECT_EQ(first.silenceNs, ANA_NONE);
  EXPECT_EQ(first.firstNs, start + ch);
  EXPECT_EQ(first.lastNs, start + 2 * ch);
  EXPECT_EQ(second.silenceNs, 7 * kMs);
  std::vector<uint64_t> times(t.session.Times(first).begin(), t.session.Times(first).end());
  EXPECT_EQ(times, (std::vector<uint64_t>{start + ch, start + 2 * ch}));
}

// Modbus RTU with text exchanges now and then, as the demo lines talk.
TEST(Auto, PicksModbusRtuAndTakesTheTextExchangesAsTextLines) {
  TestLine t(ConfigOf(CfgProtocol::Auto));
  t.Send(1, Rtu("03 00 00 00 04"));
  t.Send(2, Rtu("03 08 00 E4 03 F5 00 D7 00 05"), 3 * kMs);
  EXPECT_TRUE(t.session.At(0).flags & ANA_UNDECODED);  // until auto has picked
  EXPECT_EQ(t.session.Settled(), 0u);
  t.Send(1, Rtu("01 00 00 00 0A"));  // the third fit: Modbus RTU
  t.Send(2, Rtu("01 02 5A 03"), 3 * kMs);
  t.Send(1, Text("STATUS?\r\n"));
  t.Send(2, Text("OK RUN\r\n"), 9 * kMs);
  std::vector<uint8_t> bad = Rtu("03 00 00 00 04");
  bad[3] ^= 0x10;
  t.Send(1, bad);
  t.session.Finish();
  EXPECT_TRUE(t.session.Picked());
  EXPECT_EQ(t.session.PickedProtocol(), CfgProtocol::ModbusRtu);
  ASSERT_EQ(t.session.Count(), 7u);
  const CfgProtocol RTU = CfgProtocol::ModbusRtu, LINES = CfgProtocol::Lines;
  CfgProtocol protocols[] = {RTU, RTU, RTU, RTU, LINES, LINES, RTU};
  AnaCheck checks[] = {AnaCheck::Ok,   AnaCheck::Ok,   AnaCheck::Ok, AnaCheck::Ok,
                       AnaCheck::None, AnaCheck::None, AnaCheck::Bad};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const AnaMessage& m = t.session.At(i);
    EXPECT_FALSE(m.flags & ANA_UNDECODED);
    EXPECT_EQ(m.protocol, protocols[i]);
    EXPECT_EQ(m.check, checks[i]);
    EXPECT_EQ(m.role, m.com == 1 ? AnaRole::Request : AnaRole::Answer);
  }
  // Decoded when auto picked, paired as they came: the first exchange too.
  EXPECT_EQ(t.session.At(1).pair, t.session.At(0).number);
  EXPECT_EQ(t.session.At(1).replyNs, 3 * kMs);
  EXPECT_EQ(t.session.At(5).pair, t.session.At(4).number);
  EXPECT_EQ(t.session.Summary(t.session.At(4)), "STATUS?<CR ><LF >");
  EXPECT_EQ(t.session.Stats(1).badChecks, 1u);
}

TEST(Auto, PicksModbusAsciiAndThenFramesAtTheLineEnds) {
  TestLine t(ConfigOf(CfgProtocol::Auto));
  for (int i = 0; i < 3; ++i) t.Send(1, Text(":1107E8\r\n"));
  t.Quiet(5 * kMs);
  EXPECT_EQ(t.session.PickedProtocol(), CfgProtocol::ModbusAscii);
  t.Send(1, Text(":1107"));
  t.Send(1, Text("E8\r\n"), 50 * kMs);  // longer than the gap: the same frame all the same
  t.session.Finish();
  ASSERT_EQ(t.session.Count(), 4u);
  EXPECT_EQ(t.BytesOf(3), Text(":1107E8\r\n"));
  EXPECT_EQ(t.session.At(3).check, AnaCheck::Ok);
}

TEST(Auto, PicksNothingWhenNoProtocolFitsAndSaysSo) {
  TestLine t(ConfigOf(CfgProtocol::Auto));
  for (int i = 0; i < 15; ++i) t.Send(1 + i % 2, Hex("55 AA 01"));
  EXPECT_FALSE(t.session.Picked());
  t.Send(1, Hex("55 AA 01"));  // the sixteenth
  t.Quiet(5 * kMs);
  EXPECT_TRUE(t.session.Picked());
  EXPECT_EQ(t.session.PickedProtocol(), CfgProtocol::None);
  EXPECT_EQ(t.session.At(0).check, AnaCheck::None);
  EXPECT_EQ(t.session.At(0).role, AnaRole::None);
}

TEST(Auto, AtTheEndOfAShortRecordingPicksWhatFittedMost) {
  TestLine t(ConfigOf(CfgProtocol::Auto));
  t.Send(1, Text("VER?\r\n"));
  t.Send(2, Hex("55 AA"));
  t.session.Finish();
  EXPECT_EQ(t.session.PickedProtocol(), CfgProtocol::Lines);
  EXPECT_EQ(t.session.At(1).protocol, CfgProtocol::Lines);  // what fits nothing: the pick's
  EXPECT_EQ(t.session.Settled(), 2u);
}

TEST(Session, ForgetsTheOldestMessagesAndTheirBytesKeepingTheRest) {
  TestLine t(ConfigOf(CfgProtocol::None));
  for (int i = 0; i < 300; ++i) {
    t.Send(1, std::vector<uint8_t>(300, static_cast<uint8_t>(i)));
    if (i % 3 == 0) t.Send(2, Hex("AA"));
  }
  t.session.Finish();
  ASSERT_EQ(t.session.Count(), 400u);
  uint64_t event = t.session.At(250).firstEvent;
  t.session.DropBefore(event);
  ASSERT_EQ(t.session.Count(), 150u);
  EXPECT_EQ(t.session.FirstNumber(), 250u);
  EXPECT_EQ(t.session.IndexOf(250), 0);
  EXPECT_EQ(t.session.IndexOf(249), -1);
  for (size_t i = 0; i < t.session.Count(); ++i) {
    const AnaMessage& m = t.session.At(i);
    ASSERT_EQ(t.session.Bytes(m).size(), m.length) << i;
    if (m.com == 1) {
      EXPECT_EQ(t.session.Bytes(m)[0], t.session.Bytes(m).back());
    }
  }
}

// A hand-edited settings file may hold anything: what is out of range counts as the default.
TEST(Session, SettingsOutOfRangeAreTakenAsTheDefaults) {
  CfgAnalysis bad;
  bad.protocol = static_cast<CfgProtocol>(7);
  bad.master = 3;
  bad.answerTimeoutMs = 0;
  bad.gapKind = static_cast<CfgGapKind>(9);
  AnaConfig c = AnaConfigOf(bad, JnlLine{19200, 8, 'E', 1});
  EXPECT_EQ(c.protocol, CfgProtocol::Auto);
  EXPECT_EQ(c.master, 0);
  EXPECT_EQ(c.answerTimeoutNs, 1000 * kMs);
  EXPECT_EQ(c.gap.kind, JnlGap::Default);
  EXPECT_EQ(c.line[1].baud, 19200u);
  bad.answerTimeoutMs = CFG_ANSWER_TIMEOUT_MS_MAX + 1;
  EXPECT_EQ(AnaConfigOf(bad, JnlLine{}).answerTimeoutNs, 1000 * kMs);
  CfgAnalysis good;
  good.gapKind = CfgGapKind::Micros;
  good.gapValue = 2500;
  good.answerTimeoutMs = 250;
  good.master = 2;
  c = AnaConfigOf(good, JnlLine{});
  EXPECT_EQ(JnlGapNs(c.gap, JnlLine{}), 2500 * kUs);
  EXPECT_EQ(c.answerTimeoutNs, 250 * kMs);
  EXPECT_EQ(c.master, 2);
  good.gapKind = CfgGapKind::Chars;
  good.gapValue = 1500;  // 1.5 characters
  EXPECT_EQ(JnlGapNs(AnaConfigOf(good, JnlLine{}).gap, JnlLine{}),
            JnlCharTimeNs(JnlLine{}) * 3 / 2);
}

}  // namespace
