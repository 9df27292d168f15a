// The vertical list: line layout, follow mode, and the clamped re-draw.
#include <cstdio>
#include <string>

#include "display_fixture.h"

namespace {

class ListViewTest : public DisplayTest {
 protected:
  // Event number shown on a row (column 1), -1 for a row without one.
  static int NumberOn(int row) {
    std::string s = Text(1, row, 6);
    int n = -1;
    return std::sscanf(s.c_str(), "%d", &n) == 1 ? n : -1;
  }
};

// Every absolute time the list can show is a tick sum over 18.2; the list's own formatting
// must give what "%.2f" gives for each of them.
TEST(ListFormat, SecondsMatchPrintfForEveryKindOfTickSum) {
  auto check = [](int32_t sum) {
    double seconds = static_cast<double>(sum) / 18.2;
    char mine[24], printed[32];
    DspFormatSeconds(seconds, mine);
    std::snprintf(printed, sizeof printed, "%.2f", seconds);
    ASSERT_STREQ(mine, printed) << sum;
  };
  for (int32_t sum = 0; sum <= 200000; ++sum) check(sum);
  const int32_t largest = (CAP_STORE_MAX - 1) * CAP_DELTA_MASK;  // every delta at its maximum
  for (int64_t sum = 200000; sum <= largest; sum += 7919) check(static_cast<int32_t>(sum));
  check(largest);
  char text[12];
  for (uint32_t v : {0u, 7u, 10u, 255u, 131069u, 4294967295u}) {
    char printed[16];
    std::snprintf(printed, sizeof printed, "%u", v);
    DspFormatUnsigned(v, text);
    EXPECT_STREQ(text, printed);
  }
}

TEST_F(ListViewTest, FirstFollowLineLaysOutEveryField) {
  DspFollowLine(Add(1, 0x41));
  const uint8_t attr = 12 | 0x10;
  struct {
    int col;
    std::string text;
  } fields[] = {{1, "0"},    {8, "0.00"}, {19, "0"},      {28, "1"},
                {33, "41 "}, {41, "A"},   {46, "  1 ms "}};
  for (auto& f : fields) {
    EXPECT_EQ(Text(f.col, 3, static_cast<int>(f.text.size())), f.text) << f.col;
    EXPECT_TRUE(AttrRun(f.col, 3, static_cast<int>(f.text.size()), attr)) << f.col;
  }
  // The rest of the time fields is blanked blue on blue.
  EXPECT_TRUE(AttrRun(12, 3, 2, DSP_ATTR_BLANK));
  EXPECT_TRUE(AttrRun(20, 3, 5, DSP_ATTR_BLANK));
}

TEST_F(ListViewTest, HexColumnAndCharacterCellPerByte) {
  struct {
    uint8_t data;
    const char* hex;
  } cases[] = {{0x41, "41   "}, {0x0D, "<CR >"}, {0x00, "<NUL>"}, {0x1F, "<US >"},
               {0x20, "20   "}, {0x7F, "7F   "}, {0xFF, "FF   "}};
  int row = 2;
  for (auto& c : cases) {
    VioFuellen(0, row, 80, 1, ' ', 0x11);
    DspListLine(row, Add(1, c.data));
    EXPECT_EQ(Text(33, row, 5), c.hex) << int(c.data);
    EXPECT_EQ(Char(41, row), c.data) << "the byte itself, never interpreted";
    ++row;
  }
}

TEST_F(ListViewTest, BreakOnCom2BlinksAndHidesTheDataByte) {
  Add(1, 0x30);
  int32_t n = Break(2);
  DspListLine(5, n);
  EXPECT_EQ(Text(33, 5, 2), "BR");
  EXPECT_EQ(Char(41, 5), 'B');
  EXPECT_EQ(Attr(33, 5), 11 | 0x10 | 0x80);
  EXPECT_EQ(Attr(41, 5), 11 | 0x10 | 0x80);
  EXPECT_EQ(Text(28, 5, 1), "2");
  EXPECT_EQ(Attr(28, 5), 11 | 0x10);
}

TEST_F(ListViewTest, OverflowedLineTakesThePortsOverflowColour) {
  Add(1, 0x30);
  DspListLine(4, Add(1, 0x41, 100));  // 100 ticks: far beyond 255 ms
  DspListLine(5, Add(2, 0x42, 100));
  const uint8_t com1 = 14 | 0x10, com2 = 15 | 0x10;
  for (int col : {1, 8, 9, 10, 11, 19, 20, 21, 28, 33, 34, 41, 46, 52})
    EXPECT_EQ(Attr(col, 4), com1) << col;
  EXPECT_EQ(Text(8, 4, 4), "5.49");
  EXPECT_EQ(Attr(12, 4), DSP_ATTR_BLANK);
  EXPECT_EQ(Attr(22, 4), DSP_ATTR_BLANK);
  EXPECT_EQ(Attr(33, 5), com2);
}

TEST_F(ListViewTest, ColourSettingsNeverSpillIntoBackgroundOrBlink) {
  cfgSettings.colourCom1 = 0x7C;  // hand-edited: only the low nibble (12) counts
  cfgSettings.colourCom2 = -1;
  DspListLine(2, Add(1, 0x41));
  DspListLine(3, Add(2, 0x41));
  EXPECT_EQ(Attr(1, 2), 0x1C);
  EXPECT_EQ(Attr(1, 3), 0x1F);
}

TEST_F(ListViewTest, FollowFillsRows3To23ThenScrolls) {
  for (int i = 0; i < 21; ++i) DspFollowLine(Add(1, 0x41, 1));
  EXPECT_EQ(Text(0, 2, 80), std::string(80, ' '));
  for (int row = 3; row <= 23; ++row) EXPECT_EQ(NumberOn(row), row - 3) << row;
  DspFollowLine(Add(1, 0x41, 1));
  EXPECT_EQ(NumberOn(2), 0);
  EXPECT_EQ(NumberOn(22), 20);
  EXPECT_EQ(NumberOn(23), 21);
  EXPECT_EQ(Text(8, 23, 4), "1.15");  // 21 ticks
  EXPECT_EQ(Attr(79, 23), ClrData) << "scrolled-in rows are blank in ClrData";
}

TEST_F(ListViewTest, AfterAClearFollowLinesComeInAtTheBottom) {
  for (int i = 0; i < 30; ++i) DspFollowLine(Add(1, 0x41, 1));
  DspRedrawFrame();
  DspFollowLine(Add(1, 0x41, 1));
  DspFollowLine(Add(1, 0x41, 1));
  EXPECT_EQ(NumberOn(22), 30);
  EXPECT_EQ(NumberOn(23), 31);
  EXPECT_EQ(Text(8, 23, 4), "1.70");  // 31 ticks
  for (int row = 2; row <= 21; ++row) EXPECT_EQ(NumberOn(row), -1) << row;
}

TEST_F(ListViewTest, FollowTimesStayRightWhenTheStoreIsCompacted) {
  cfgSettings.minFreeKb = 127;  // below 127 KB free: keep the newest 1 KB
  cfgSettings.rescueKb = 1;
  int32_t n = 0;
  for (int i = 0; i < 1100; ++i) {
    n = Add(1, 0x41, static_cast<uint16_t>(1 + i / 100));
    DspFollowLine(n);
  }
  ASSERT_LT(n, 1100) << "the store was compacted";
  int32_t sum = 0;
  for (int32_t k = 1; k <= n; ++k) sum += capStore.flags[k] & CAP_DELTA_MASK;
  char expect[32];
  std::snprintf(expect, sizeof expect, "%.2f", sum / 18.2);
  EXPECT_EQ(Text(8, 23, static_cast<int>(std::string(expect).size())), expect);
}

TEST_F(ListViewTest, AFullStoreShowsItsLastEventAgainWithTheSameTime) {
  int32_t n = 0;
  while (capStore.count < CAP_STORE_MAX) n = Add(1, 0x41, 1);
  DspFollowLine(n);
  for (int i = 0; i < 3; ++i) DspFollowLine(Add(1, 0x42, 1));
  for (int row = 3; row <= 6; ++row) {
    EXPECT_EQ(NumberOn(row), CAP_STORE_MAX - 1);
    EXPECT_EQ(Text(8, row, 7), "7201.59");  // 131069 ticks
    EXPECT_EQ(Text(33, row, 3), "41 ") << "the new bytes were not stored";
  }
}

TEST_F(ListViewTest, RedrawOfAnEmptyStoreDrawsNothing) {
  Scribble();
  appState.listTop = 5;
  DspListRedraw();
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(Text(0, row, 80), std::string(80, 'x'));
  EXPECT_EQ(appState.listTop, 0);
  EXPECT_EQ(appState.listDrawnTop, 0);
}

TEST_F(ListViewTest, RedrawOfFiveEventsLeavesTheRowsBelow) {
  for (int i = 0; i < 5; ++i) Add(1, 0x41);
  Scribble();
  DspListRedraw();
  for (int row = 2; row <= 6; ++row) {
    EXPECT_EQ(NumberOn(row), row - 2);
    EXPECT_EQ(Attr(0, row), DSP_ATTR_BLANK);
    EXPECT_EQ(Attr(76, row), DSP_ATTR_BLANK);
    EXPECT_EQ(Text(77, row, 3), "xxx") << "77 blanks, no more";
  }
  for (int row = 7; row <= 23; ++row) EXPECT_EQ(Text(0, row, 80), std::string(80, 'x'));
}

TEST_F(ListViewTest, RedrawClampsEndHomeAndPaging) {
  for (int i = 0; i < 100; ++i) Add(1 + i % 2, static_cast<uint8_t>(i), 2);
  auto expectTop = [&](int32_t top) {
    DspListRedraw();
    EXPECT_EQ(appState.listTop, top);
    EXPECT_EQ(appState.listDrawnTop, top);
    for (int row = 2; row <= 23; ++row) EXPECT_EQ(NumberOn(row), top + row - 2) << row;
  };
  appState.listTop = capStore.count - 22;  // End
  expectTop(78);
  EXPECT_EQ(Text(8, 23, 5), "10.88");  // 99 * 2 ticks
  appState.listTop += 22;              // Page down at the end
  expectTop(78);
  appState.listTop = 0;  // Home
  expectTop(0);
  appState.listTop -= 1;  // Cursor up at the top
  expectTop(0);
  appState.listTop = 40;
  expectTop(40);
  EXPECT_EQ(Text(8, 2, 4), "4.40");
}

TEST_F(ListViewTest, RedrawShowsTheStoreAsItIsNowAfterACompaction) {
  for (int i = 0; i < 30; ++i) Add(1, 0x41, 1);
  appState.listTop = 5;
  DspListRedraw();  // events 5..26, sum held at 26
  EXPECT_EQ(Text(8, 23, 4), "1.43");
  cfgSettings.minFreeKb = 127;
  cfgSettings.rescueKb = 1;
  for (int i = 0; i < 1100; ++i) Add(1, 0x41, 5);  // compacts: every kept event has 5 ticks
  appState.listDrawnTop = 0;
  DspListRedraw();
  EXPECT_EQ(Text(8, 2, 4), "1.37");   // 5 * 5 ticks
  EXPECT_EQ(Text(8, 23, 4), "7.14");  // 26 * 5 ticks
}

}  // namespace
