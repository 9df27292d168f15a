// The journal's blocks byte for byte, written out here from the pcapng layout, the compact
// byte times, and the walk that takes blocks as whole by their lengths.
#include "pcapng/journal_blocks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pcapng/journal_fixture.h"
#include "pcapng/journal_merge.h"

namespace {

// "0A0D 0D0A ..." to bytes; blanks and line breaks are for reading only.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

JnlSession Session() {
  JnlSession s;
  s.version = "0.1.0";
  s.os = "Linux";
  s.host = "h";
  s.epochNs = 0x0102030405060708ull;
  s.ports[1] = {"/dev/ttyS1", JnlRole::Passive, {9600, 8, 'N', 1}};
  return s;
}

TEST(JnlBlocks, BlocksAreWrittenWhole) {
  std::vector<uint8_t> shb, idb, epb, isb;
  JnlPutSectionHeader(Session(), &shb);
  JnlPutInterface(Session(), 2, &idb);
  const uint8_t bytes[2] = {0x01, 0x03};
  const uint8_t times[2] = {0x80, 0x02};  // the second byte 64 ns after the first
  JnlPacket p;
  p.com = 1;
  p.wallNs = 0x100000010ull;  // 4.294967312 s
  p.eventCode = JNL_RTAC_RX_START;
  p.flags = JNL_FLAG_INBOUND;
  p.bytes = bytes;
  p.n = 2;
  p.times = times;
  p.timesBytes = 2;
  JnlPutPacket(p, &epb);
  JnlPutStatistics(2, {3, 1, 2}, 0x200000001ull, 0x300000002ull, &isb);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& block;
    const char* hex;
  } cases[] = {
      {"section header", shb,
       "0A0D0D0A 5C000000 4D3C2B1A 0100 0000 FFFFFFFF FFFFFFFF"
       "0300 0500 4C696E75 78000000"                    // shb_os "Linux"
       "0400 0C00 4B452D4D 49522030 2E312E30"           // shb_userappl "KE-MIR 0.1.0"
       "0100 0600 686F7374 20680000"                    // comment "host h"
       "AD0B 0D00 D97E0000 01 0807060504030201 000000"  // EPOCH
       "0000 0000 5C000000"},
      {"interface of COM2", idb,
       "01000000 5C000000 FA00 0000 00000000"
       "0200 0A00 2F646576 2F747479 53310000"           // if_name
       "0300 0E00 434F4D32 2C203936 30302038 4E310000"  // if_description "COM2, 9600 8N1"
       "0800 0800 80250000 00000000"                    // if_speed
       "0900 0100 09000000"                             // if_tsresol: ns
       "AD0B 0700 D97E0000 02 0200 00"                  // PORT: COM2, passive
       "0000 0000 5C000000"},
      {"two bytes received", epb,
       "06000000 48000000 00000000 01000000 10000000 0E000000 0E000000"
       "00000004 00048037 02 00 0000"  // RTAC: 4 s, 294967 us, RX start
       "0103 0000"
       "0200 0400 01000000"             // epb_flags inbound
       "AD0B 0700 D97E0000 03 8002 00"  // TIMES
       "0000 0000 48000000"},
      {"statistics of COM2", isb,
       "05000000 64000000 01000000 03000000 02000000"
       "0200 0800 02000000 01000000"  // isb_starttime, high word first
       "0300 0800 03000000 02000000"  // isb_endtime
       "0400 0800 06000000 00000000"  // isb_ifrecv: all of them
       "0500 0800 01000000 00000000"  // isb_ifdrop: the device's overruns
       "0700 0800 02000000 00000000"  // isb_osdrop: lost in the monitor
       "0800 0800 03000000 00000000"  // isb_usrdeliv: written
       "0000 0000 64000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.block, Hex(c.hex)) << c.name;
}

TEST(JnlBlocks, Leb128) {
  struct Case {
    uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "8001"},
      {300, "AC02"},
      {1ull << 63, "80808080808080808001"},
      {UINT64_MAX, "FFFFFFFFFFFFFFFFFF01"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    JnlPutLeb128(c.value, &bytes);
    EXPECT_EQ(bytes, Hex(c.hex)) << c.value;
    const uint8_t* p = bytes.data();
    uint64_t v = 0;
    EXPECT_TRUE(JnlGetLeb128(&p, bytes.data() + bytes.size(), &v));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(p, bytes.data() + bytes.size());
  }
  for (const char* bad : {"80", "FFFFFFFFFFFFFFFFFF02", "8080808080808080808000", ""}) {
    std::vector<uint8_t> bytes = Hex(bad);
    const uint8_t* p = bytes.data();
    uint64_t v;
    EXPECT_FALSE(JnlGetLeb128(&p, bytes.data() + bytes.size(), &v)) << bad;
  }
}

TEST(JnlBlocks, ByteTimesRoundTripAndTakeAFewBytesForAnEvenPace) {
  struct Case {
    const char* name;
    std::vector<uint64_t> ns;
    const char* hex;  // the TIMES data, where it matters
  } cases[] = {
      {"one byte", {5}, ""},
      {"the same time", {5, 5, 5}, "05"},                                    // a run of 2
      {"at 115200 Bd", {1000, 87805, 174610, 261415, 348220}, "D49815 07"},  // 86805, 3 more
      {"irregular", {0, 1, 1000000, 1000001, 90000000000ull}, nullptr},
      {"the largest times", {UINT64_MAX - 2, UINT64_MAX - 1, UINT64_MAX}, "04 03"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    JnlTimesEncoder enc;
    enc.Start(c.ns[0], &data);
    for (size_t i = 1; i < c.ns.size(); ++i) enc.Add(c.ns[i]);
    enc.Finish();
    if (c.hex) {
      EXPECT_EQ(data, Hex(c.hex)) << c.name;
    }
    JnlTimesDecoder dec(c.ns[0], data.data(), data.size());
    for (size_t i = 1; i < c.ns.size(); ++i) {
      uint64_t t = 0;
      ASSERT_TRUE(dec.Next(&t)) << c.name;
      EXPECT_EQ(t, c.ns[i]) << c.name << " " << i;
    }
    EXPECT_TRUE(dec.AtEnd()) << c.name;
  }
  // Hostile data: an empty run, a distance below 0, times beyond 64 bits by a change and by a
  // run.
  for (const char* bad : {"01", "04 06", "FCFFFFFFFFFFFFFFFF01", "04 FF01"}) {
    std::vector<uint8_t> data = Hex(bad);
    JnlTimesDecoder dec(UINT64_MAX - 10, data.data(), data.size());
    uint64_t t;
    bool ok = true;
    while (ok && !dec.AtEnd()) ok = dec.Next(&t);
    EXPECT_FALSE(ok) << bad;
  }
}

// A packet's times are used only when they give exactly one time for each byte after the
// first and every time fits in 64 bits; runs at one distance are checked at once.
TEST(JnlBlocks, ByteTimesFitTheirPacketExactly) {
  struct Case {
    const char* name;
    uint64_t firstNs;
    size_t bytes;
    const char* hex;
    bool fits;
  } cases[] = {
      {"no times", 0, 7, "", true},
      {"a change, then a run", 0, 4, "D49815 05", true},
      {"a run longer than the bytes", 0, 3, "D49815 05", false},
      {"a run shorter than the bytes", 0, 5, "D49815 05", false},
      {"a long run", 1000, 1001, "D49815 CF0F", true},
      {"up to the largest time", UINT64_MAX - 2, 3, "04 03", true},
      {"a run beyond 64 bits", UINT64_MAX - 2, 4, "04 05", false},
      {"a value that does not end", 0, 3, "D498", false},
  };
  for (const Case& c : cases) {
    JnlRun run;
    run.firstNs = c.firstNs;
    run.bytes.assign(c.bytes, 0);
    run.times = Hex(c.hex);
    EXPECT_EQ(JnlTimesFit(run), c.fits) << c.name;
  }
}

// Each option writer at the 16-bit limit of an option's length: what fits is written as
// one option, what does not is refused (nothing written) or split into options that each
// say their true length.
TEST(JnlBlocks, OptionsAtTheSixteenBitLimitAreRefusedOrSplitNeverWrapped) {
  struct Case {
    const char* name;
    std::function<bool(JnlBlockBuilder&)> write;
    bool written;
    std::vector<uint16_t> lengths;  // the options written, opt_endofopt left out
  };
  auto bytes = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
  // Times of one-byte values, and with a two-byte value across the first option's end.
  const std::vector<uint8_t> ones = bytes(JNL_CUSTOM_MAX + 1, 0x04);
  std::vector<uint8_t> across = bytes(JNL_CUSTOM_MAX + 1, 0x04);
  across[JNL_CUSTOM_MAX - 1] = 0x80;
  across[JNL_CUSTOM_MAX] = 0x01;
  // A comment whose 65536th byte continues a character (U+00E9).
  std::string accented = std::string(JNL_OPTION_MAX - 1, 'a') + "\xC3\xA9";
  std::vector<Case> cases = {
      {"an option of 65535 bytes",
       [&](JnlBlockBuilder& b) { return b.Option(99, bytes(65535, 1).data(), 65535); },
       true,
       {65535}},
      {"an option of 65536 bytes",
       [&](JnlBlockBuilder& b) { return b.Option(99, bytes(65536, 1).data(), 65536); },
       false,
       {}},
      {"a name of 70000 bytes",
       [&](JnlBlockBuilder& b) { return b.Option(JNL_IF_NAME, std::string(70000, 'x')); },
       false,
       {}},
      {"a custom option of 65530 bytes",
       [&](JnlBlockBuilder& b) { return b.Custom(JNL_CUSTOM_MARK, ones.data(), JNL_CUSTOM_MAX); },
       true,
       {65535}},
      {"a custom option of 65531 bytes",
       [&](JnlBlockBuilder& b) { return b.Custom(JNL_CUSTOM_MARK, ones.data(), ones.size()); },
       false,
       {}},
      {"a comment of 65535 bytes",
       [&](JnlBlockBuilder& b) {
         b.Comment(std::string(65535, 'c'));
         return true;
       },
       true,
       {65535}},
      {"a comment of 65536 bytes",
       [&](JnlBlockBuilder& b) {
         b.Comment(accented);
         return true;
       },
       true,
       {65534, 2}},
      {"times of 65530 bytes",
       [&](JnlBlockBuilder& b) {
         b.Times(ones.data(), JNL_CUSTOM_MAX);
         return true;
       },
       true,
       {65535}},
      {"times of 65531 bytes",
       [&](JnlBlockBuilder& b) {
         b.Times(ones.data(), ones.size());
         return true;
       },
       true,
       {65535, 6}},
      {"times with a value across the limit",
       [&](JnlBlockBuilder& b) {
         b.Times(across.data(), across.size());
         return true;
       },
       true,
       {65534, 7}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    JnlBlockBuilder b(&block);
    b.Begin(JNL_BLOCK_IDB);
    b.U32(0);
    b.U32(0);
    EXPECT_EQ(c.write(b), c.written) << c.name;
    b.End();
    std::vector<TestOption> options;
    ASSERT_EQ(TestOptions(block.data(), 16, &options), "") << c.name;
    std::vector<uint16_t> lengths;
    for (const TestOption& o : options) lengths.push_back(o.length);
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
  // The split pieces are the data again, in order.
  std::vector<uint8_t> block;
  JnlBlockBuilder b(&block);
  b.Begin(JNL_BLOCK_EPB);
  b.Times(across.data(), across.size());
  b.End();
  std::vector<TestOption> options;
  ASSERT_EQ(TestOptions(block.data(), 8, &options), "");
  std::vector<uint8_t> joined;
  for (const TestOption& o : options) {
    EXPECT_EQ(TestLe32(o.value), JNL_PEN);
    EXPECT_EQ(o.value[4], JNL_CUSTOM_TIMES);
    joined.insert(joined.end(), o.value + 5, o.value + o.length);
  }
  EXPECT_EQ(joined, across);
}

// The longest packet with times that take several bytes a byte: one block, its options'
// lengths true to the end, and every byte's time back from the reader.
TEST(JnlBlocks, TheLongestPacketWithRaggedTimesIsWholeAndReadsBack) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> ns{1000};
  std::vector<uint8_t> bytes{0};
  for (uint32_t i = 1; i < JNL_MAX_PACKET_BYTES; ++i) {
    ns.push_back(ns.back() + rng() % 50000000);
    bytes.push_back(static_cast<uint8_t>(rng()));
  }
  std::vector<uint8_t> times;
  JnlTimesEncoder enc;
  enc.Start(ns[0], &times);
  for (size_t i = 1; i < ns.size(); ++i) enc.Add(ns[i]);
  enc.Finish();
  ASSERT_GT(times.size(), 3 * JNL_OPTION_MAX);  // more than three options' worth

  JnlSession s = TestSession();
  std::vector<uint8_t> file;
  JnlPutSectionHeader(s, &file);
  JnlPutInterface(s, 1, &file);
  JnlPutInterface(s, 2, &file);
  size_t at = file.size();
  JnlPacket p;
  p.wallNs = kTestEpoch + ns[0];
  p.flags = JNL_FLAG_INBOUND;
  p.bytes = bytes.data();
  p.n = bytes.size();
  p.times = times.data();
  p.timesBytes = times.size();
  JnlPutPacket(p, &file);
  std::vector<TestOption> options;
  ASSERT_EQ(TestOptions(&file[at], TestPacketOptionsAt(&file[at]), &options), "");
  std::vector<uint8_t> joined;
  for (const TestOption& o : options)
    if (o.code == JNL_OPT_CUSTOM) joined.insert(joined.end(), o.value + 5, o.value + o.length);
  EXPECT_GE(options.size(), 5u);
  EXPECT_EQ(joined, times);

  TestRead r = TestReadAll(file, 4096);
  EXPECT_EQ(r.problem, "");
  ASSERT_EQ(r.items.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(r.items[i].event.ns, ns[i]) << i;
    ASSERT_EQ(r.items[i].event.byte, bytes[i]) << i;
  }
}

// The length-only walk takes a block as whole by its lengths alone, whatever it holds: a
// packet the reader passes over (byte times that do not fit its bytes) is whole all the same;
// a torn or zeroed end, or lengths that differ at the two ends, are not.
TEST(JnlBlocks, TheLengthOnlyWalkTakesWhatIsWholeByItsLengths) {
  const std::vector<uint8_t> good = TestJournal(TestRandomSteps(5, 300));
  std::vector<size_t> at;
  for (size_t o = 0; o < good.size(); o += TestLe32(&good[o + 4])) at.push_back(o);
  ASSERT_GT(at.size(), 8u);
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<uint8_t> odd, another;
  const uint8_t bytes[3] = {'A', 'B', 'C'}, times[1] = {0x03};  // one time for two bytes
  JnlPacket p;
  p.wallNs = kTestEpoch + 5000000000u;
  p.bytes = bytes;
  p.n = 3;
  p.times = times;
  p.timesBytes = 1;
  JnlPutPacket(p, &odd);
  p.times = nullptr;
  JnlPutPacket(p, &another);
  std::vector<uint8_t> oddInside = join(join(good, odd), another);
  std::vector<uint8_t> torn(good.begin(), good.end() - 7);
  std::vector<uint8_t> zeros = join(good, std::vector<uint8_t>(4096, 0));
  std::vector<uint8_t> differ = good;
  differ[at[5] - 4] ^= 4;  // the trailing length of block 4
  std::vector<uint8_t> midSection(good.begin() + static_cast<std::ptrdiff_t>(at[1]), good.end());
  // A big-endian section, then a block of a type nobody knows.
  std::vector<uint8_t> big;
  for (uint32_t v : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 0x00010000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 28u,
                     0x0BADu, 16u, 0x12345678u, 16u})
    for (int i = 3; i >= 0; --i) big.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool atFileStart;
    size_t whole;
  } cases[] = {
      {"a whole journal", good, true, good.size()},
      {"a packet the reader passes over, and one after it", oddInside, true, oddInside.size()},
      {"cut within its last block", torn, true, at.back()},
      {"zeros after it", zeros, true, good.size()},
      {"lengths that differ at the two ends", differ, true, at[4]},
      {"a big-endian section, a block of an unknown type", big, true, big.size()},
      {"no section header first", midSection, true, 0},
      {"the framer's output in a section", midSection, false, midSection.size()},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{5}, size_t{65536}}) {
      JnlBlockWalk walk(c.atFileStart);
      for (size_t o = 0; o < c.bytes.size(); o += piece)
        walk.Feed(std::span(c.bytes).subspan(o, std::min(piece, c.bytes.size() - o)));
      EXPECT_EQ(walk.WholeBytes(), c.whole) << c.name << ", pieces of " << piece;
    }
  }
  // The reader passes over such a packet too, and says so.
  JnlReader reader;
  reader.Feed(oddInside.data(), oddInside.size());
  reader.Finish();
  JnlItem item;
  while (reader.Next(&item) == JnlStep::Item) {
  }
  EXPECT_EQ(reader.ParsedBytes(), oddInside.size());
  EXPECT_FALSE(reader.Skipped().empty());
  EXPECT_EQ(JnlWholeBlocks(midSection), midSection.size());
}

}  // namespace
