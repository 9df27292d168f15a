// A search hit in each view: where the search starts, how the hit comes into view, its mark.
#include "display/search_hit.h"

#include <gtest/gtest.h>

#include "analysis/search.h"
#include "analysis_view_fixture.h"

namespace {

class SearchHitTest : public AnalysisViewTest {
 protected:
  // Ten exchanges; the answer of the seventh has a bad CRC (message 13, its first event 104).
  void Traffic() {
    for (int i = 0; i < 10; ++i) {
      Send(1, Rtu("03 00 6B 00 03"));
      std::vector<uint8_t> answer = Rtu("03 06 02 2B 00 00 00 64");
      if (i == 6) answer.back() ^= 0xFF;
      Send(2, answer, 5 * kMs);
    }
    Quiet();
  }
  static AnaQuery BadCheck() {
    AnaQuery q;
    q.kind = AnaFind::BadCheck;
    return q;
  }
  static AnaQuery Bytes(const std::vector<uint8_t>& bytes) {
    AnaQuery q;
    q.bytes = bytes;
    return q;
  }
  // What the main loop does for a search: from the view's place (or the last hit), the hit
  // into view.
  static AnaHit Find(const AnaQuery& q, bool forward, bool again) {
    AnaHit h = AnaSearch(q, DspSearchFrom(forward, again), forward);
    DspShowHit(h);
    Pass(false);
    return h;
  }
  static bool Marked(int row, int col = 0, int width = 77) {
    return AttrRun(col, row, width, DSP_ATTR_CURSOR);
  }
};

TEST_F(SearchHitTest, InTheMessageViewTheCursorGoesToTheHitsMessage) {
  DspMessagesShow(true);
  DspRedrawFrame();
  Traffic();
  AnaHit h = Find(BadCheck(), true, false);
  ASSERT_TRUE(h.found);
  EXPECT_EQ(DspMessagesCursor(), 13);
  EXPECT_FALSE(h.wrapped);
  EXPECT_EQ(Attr(1, 2 + 13), DSP_ATTR_CURSOR);
  // Again from the hit: the only one, found past the end.
  h = Find(BadCheck(), true, true);
  EXPECT_TRUE(h.wrapped);
  EXPECT_EQ(DspMessagesCursor(), 13);
  // The cursor moved: the search starts at its message, which it includes.
  DspMessagesHome();
  Pass(false);
  h = Find(Bytes(Hex("11 03 06")), true, true);
  EXPECT_EQ(DspMessagesCursor(), 1);
  h = Find(Bytes(Hex("11 03 06")), true, true);
  EXPECT_EQ(DspMessagesCursor(), 3);
  h = Find(Bytes(Hex("11 03 06")), false, true);
  EXPECT_EQ(DspMessagesCursor(), 1);
}

// The hit's first event near the top; its events marked, not the other port's between them.
TEST_F(SearchHitTest, InTheListTheHitsEventsOfItsPortAreMarked) {
  cfgSettings.viewMode = 1;
  DspRedrawFrame();
  Send(1, std::vector<uint8_t>(40, 0x30));
  Send(1, Hex("41"));
  Event(2, end + 10, LineEvent::Data, 0x99);  // COM2 talks at the same time
  Send(1, Hex("42 43"), 0);
  for (int i = 0; i < 30; ++i) Send(2, Hex("30"));
  Quiet();
  AnaHit h = Find(Bytes(Hex("41 42 43")), true, false);
  ASSERT_TRUE(h.found);
  EXPECT_EQ(h.event, 40);
  EXPECT_EQ(appState.listTop, 38);
  EXPECT_EQ(Text(1, 2, 2), "38");
  EXPECT_FALSE(Marked(3));  // event 39
  EXPECT_TRUE(Marked(4));   // 40: 41
  EXPECT_FALSE(Marked(5));  // 41: COM2's 99
  EXPECT_TRUE(Marked(6));   // 42: 42
  EXPECT_TRUE(Marked(7));   // 43: 43
  EXPECT_FALSE(Marked(8));
}

// The stream shows events as they come: a hit draws it again from a little before the hit,
// and what comes next begins a line of its own.
TEST_F(SearchHitTest, InTheStreamTheHitIsDrawnAgainAndMarked) {
  cfgSettings.viewMode = 0;
  DspRedrawFrame();
  Traffic();
  AnaHit h = Find(BadCheck(), true, false);
  ASSERT_TRUE(h.found);
  // The hit's line: its eleven items marked, the request before it not.
  int hitRow = -1;
  for (int row = 2; row <= 23; ++row)
    if (Text(0, row, 20) == "COM 2:    <DC1><ETX>" && Marked(row, 10, 5)) hitRow = row;
  ASSERT_GT(hitRow, 2) << [] {
    std::string screen;
    for (int row = 0; row < 25; ++row) screen += Row(row) + "\n";
    return screen;
  }();
  EXPECT_LE(hitRow, 12);
  EXPECT_TRUE(Marked(hitRow, 10, 47));
  EXPECT_EQ(Text(0, 2, 20), "COM 1:    <DC1><ETX>");  // from a message's start
  EXPECT_EQ(Text(0, hitRow - 1, 6), "COM 1:");
  EXPECT_FALSE(Marked(hitRow - 1, 10, 5));
  int last = hitRow;
  while (last < 23 && Text(0, last + 1, 6) != "      ") ++last;
  int32_t next = Add(2, 0x77, 1);
  DspStreamShow(next);
  EXPECT_EQ(Text(0, last + 1, 13), "COM 2:    77 ");
}

TEST_F(SearchHitTest, WhereASearchStarts) {
  cfgSettings.viewMode = 1;
  DspRedrawFrame();
  Traffic();
  appState.listTop = 50;
  EXPECT_EQ(DspSearchFrom(true, false), 49);  // the first line's event included
  EXPECT_EQ(DspSearchFrom(false, false), 51);
  appState.followMode = 1;
  EXPECT_EQ(DspSearchFrom(true, true), -1);  // following: from the start
  appState.followMode = 0;
  AnaHit h = Find(BadCheck(), true, false);
  EXPECT_EQ(DspSearchFrom(true, true), h.event);  // on from the hit
  EXPECT_EQ(DspSearchFrom(true, false), appState.listTop - 1);
  appState.listTop += 3;  // the list moved: from its place again
  EXPECT_EQ(DspSearchFrom(true, true), appState.listTop - 1);
  cfgSettings.viewMode = 0;  // another view: the hit is not its own
  EXPECT_EQ(DspSearchFrom(true, true), -1);
}

}  // namespace
