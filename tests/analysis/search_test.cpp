// Search over the store: byte sequences of one port across the other's bytes, forward and
// back with the wrap, and the kinds of events, each as a table of queries and hits.
#include "analysis/search.h"

#include <gtest/gtest.h>

#include "analysis/sequence.h"
#include "live_fixture.h"

namespace {

class SearchTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    // Store indices as the comments say: requests on COM1, answers on COM2.
    Send(1, Rtu("03 00 00 00 02"));              // 0..7
    Send(2, Rtu("03 04 00 01 00 02"), 3 * kMs);  // 8..16
    std::vector<uint8_t> bad = Rtu("03 00 00 00 02");
    bad[7] ^= 1;
    Send(1, bad, 100 * kMs);                    // 17..24, a bad CRC
    Send(1, Rtu("04 00 00 00 01"), 100 * kMs);  // 25..32
    Send(2, Rtu("84 02"), 2 * kMs);             // 33..37, an exception
    Send(1, Rtu("06 00 01 00 03"), 100 * kMs);  // 38..45, unanswered
    end += 1500 * kMs;
    Event(2, end, LineEvent::Break, 0);           // 46, after 1.5 s
    Send(1, Rtu("03 00 00 00 02"), 20 * kMs);     // 47..54
    Send(2, Rtu("03 04 00 01 00 02"), 40 * kMs);  // 55..63, 40 ms
    AnaQuiet(2000 * kMs);
  }
};

struct Case {
  const char* what;
  AnaQuery query;
  int32_t from;
  bool forward;
  bool found;
  int32_t event, last;
  bool wrapped = false;
};

AnaQuery Bytes(const char* text, uint8_t port = 0) {
  AnaQuery q;
  q.bytes = AnaParseSequence(text).bytes;
  q.port = port;
  return q;
}
AnaQuery Kind(AnaFind kind, uint32_t ms = 0) {
  AnaQuery q;
  q.kind = kind;
  q.ms = ms;
  return q;
}

TEST_F(SearchTest, FindsWhatIsAskedForwardAndBackWithTheWrap) {
  const Case cases[] = {
      {"first read request", Bytes("11 03 00 00"), -1, true, true, 0, 3},
      {"the next from it", Bytes("11 03 00 00"), 0, true, true, 17, 20},
      {"then the last", Bytes("11 03 00 00"), 17, true, true, 47, 50},
      {"round to the first", Bytes("11 03 00 00"), 47, true, true, 0, 3, true},
      {"back from the last", Bytes("11 03 00 00"), 47, false, true, 17, 20},
      {"back from the first wraps", Bytes("11 03 00 00"), 0, false, true, 47, 50, true},
      {"back from nowhere starts at the end", Bytes("11 03 00 00"), -1, false, true, 47, 50},
      {"only port 2", Bytes("11 03", 2), -1, true, true, 8, 9},
      {"nothing", Bytes("11 03 00 00 00 03"), -1, true, false, -1, -1},
      {"the only one, found again", Bytes("84 02"), 34, true, true, 34, 35, true},
      {"a bad check", Kind(AnaFind::BadCheck), -1, true, true, 17, 24},
      {"an exception", Kind(AnaFind::Exception), -1, true, true, 33, 37},
      // A slave does not answer a request whose CRC is bad.
      {"an unanswered request", Kind(AnaFind::Unanswered), -1, true, true, 17, 24},
      {"the unanswered one back from the end", Kind(AnaFind::Unanswered), 63, false, true, 38, 45},
      {"a break", Kind(AnaFind::Break), -1, true, true, 46, 46},
      {"a reply slower than 30 ms", Kind(AnaFind::SlowReply, 30), -1, true, true, 55, 63},
      {"no reply slower than 50 ms", Kind(AnaFind::SlowReply, 50), -1, true, false, -1, -1},
      {"a silence over a second", Kind(AnaFind::Silence, 1000), -1, true, true, 46, 46},
      {"a silence over 50 ms", Kind(AnaFind::Silence, 50), 0, true, true, 17, 17},
      {"a silence over 50 ms back", Kind(AnaFind::Silence, 50), 46, false, true, 38, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnaHit h = AnaSearch(c.query, c.from, c.forward);
    EXPECT_EQ(h.found, c.found);
    EXPECT_EQ(h.event, c.event);
    EXPECT_EQ(h.last, c.last);
    EXPECT_EQ(h.wrapped, c.wrapped);
    if (h.found) {
      ASSERT_GE(h.message, 0);
      const AnaMessage& m = AnaMessageAt(h.message);
      EXPECT_LE(AnaStoreIndex(m), h.event);
      EXPECT_GE(AnaStoreLastIndex(m), h.event);
    }
  }
}

TEST_F(LiveTest, ASequenceSkipsTheOtherPortButNotALineCondition) {
  uint64_t ns = end;
  for (auto [com, byte] : {std::pair{1, 0x41}, {2, 0x10}, {1, 0x42}, {2, 0x11}, {1, 0x43}}) {
    ns += kChar;
    Event(com, ns, LineEvent::Data, static_cast<uint8_t>(byte));
  }
  Event(1, ns + kChar, LineEvent::Break, 0);
  Event(1, ns + 2 * kChar, LineEvent::Data, 0x44);
  AnaHit h = AnaSearch(Bytes("\"ABC\""), -1, true);
  EXPECT_TRUE(h.found);
  EXPECT_EQ(h.event, 0);
  EXPECT_EQ(h.last, 4);
  EXPECT_FALSE(AnaSearch(Bytes("\"CD\""), -1, true).found);
  EXPECT_FALSE(AnaSearch(Bytes("\"A\""), -1, true).wrapped);
}

TEST_F(LiveTest, AnEmptyStoreFindsNothing) {
  EXPECT_FALSE(AnaSearch(Bytes("00"), -1, true).found);
  EXPECT_FALSE(AnaSearch(Kind(AnaFind::BadCheck), -1, false).found);
}

TEST(Sequence, TypedAsHexPairsOrQuotedText) {
  struct {
    const char* text;
    std::vector<uint8_t> bytes;
    AnaSequenceError error;
    size_t at;
  } cases[] = {
      {"11 03 00", {0x11, 0x03, 0x00}, AnaSequenceError::None, 0},
      {"1103ab", {0x11, 0x03, 0xAB}, AnaSequenceError::None, 0},
      {"\"OK\" 0D 0A", {'O', 'K', 0x0D, 0x0A}, AnaSequenceError::None, 0},
      {"  \"a b\"", {'a', ' ', 'b'}, AnaSequenceError::None, 0},
      {"", {}, AnaSequenceError::Empty, 0},
      {"   \"\" ", {}, AnaSequenceError::Empty, 0},
      {"11 0", {}, AnaSequenceError::HalfByte, 3},
      {"11 x3", {}, AnaSequenceError::NotHex, 3},
      {"\"OK", {}, AnaSequenceError::OpenQuote, 0},
      {"\"0123456789012345678901234567890123456789012345678\"", {}, AnaSequenceError::TooLong, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AnaSequence s = AnaParseSequence(c.text);
    EXPECT_EQ(s.bytes, c.bytes);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.at, c.at);
  }
  EXPECT_EQ(AnaParseSequence(std::string(TRG_SEQUENCE_MAX * 2, 'a')).bytes.size(),
            size_t{TRG_SEQUENCE_MAX});
}

}  // namespace
