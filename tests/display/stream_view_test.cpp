// The horizontal stream: labels, items, new lines on a port change, wrapping and scrolling.
#include <string>

#include "display_fixture.h"

namespace {

class StreamViewTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    cfgSettings.viewMode = 0;
    DspRedrawFrame();
  }
  static void Show(int32_t n) { DspStreamShow(n); }
  // One event per line, alternating ports, until the current line is a COM 1 line on `row`.
  static void LinesDownTo(int row) {
    for (int r = 2; r <= row; ++r) Show(Add(1 + (row - r) % 2, 0x41));
  }
  static std::string Blank(int width) { return std::string(width, ' '); }
};

TEST_F(StreamViewTest, APortChangeStartsALabelledLineBelow) {
  Show(Add(1, 0x41));
  Show(Add(1, 0x0D));
  Show(Add(1, 0x0A));
  Show(Add(2, 0x06));
  EXPECT_EQ(Text(0, 2, 23), "COM 1:    41 <CR ><LF >");
  EXPECT_EQ(Text(23, 2, 1), " ");
  EXPECT_EQ(Text(0, 3, 15), "COM 2:    <ACK>");
  EXPECT_TRUE(AttrRun(0, 2, 6, DSP_ATTR_LABEL));
  EXPECT_TRUE(AttrRun(10, 2, 13, 12 | 0x10));
  EXPECT_TRUE(AttrRun(10, 3, 5, 11 | 0x10));
  EXPECT_EQ(Text(0, 1, 80), Blank(80)) << "row 1 is never written";
}

TEST_F(StreamViewTest, The23rdItemOfALineStartsTheNextWithTheSameLabel) {
  for (int i = 0; i < 22; ++i) Show(Add(1, 0x41));
  EXPECT_EQ(Text(73, 2, 3), "41 ");
  EXPECT_EQ(Text(0, 3, 6), "COM 1:") << "the label comes at once";
  EXPECT_EQ(Text(10, 3, 3), "   ");
  Show(Add(1, 0x42));
  EXPECT_EQ(Text(10, 3, 3), "42 ");
}

TEST_F(StreamViewTest, AControlNameMayEndAtColumn79) {
  Show(Add(1, 0x1B));
  for (int i = 0; i < 20; ++i) Show(Add(1, 0x41));  // next item at column 75
  Show(Add(1, 0x04));
  EXPECT_EQ(Text(75, 2, 5), "<EOT>");
  EXPECT_EQ(Text(0, 3, 6), "COM 1:");
}

TEST_F(StreamViewTest, APortChangeOnRow23ScrollsRows1To23) {
  LinesDownTo(23);
  EXPECT_EQ(Text(0, 23, 13), "COM 1:    41 ");
  Show(Add(2, 0x55));
  EXPECT_EQ(Text(0, 1, 13), "COM 2:    41 ") << "row 2 moved up to row 1";
  EXPECT_EQ(Text(0, 22, 13), "COM 1:    41 ");
  EXPECT_EQ(Text(0, 23, 13), "COM 2:    55 ");
  EXPECT_EQ(Attr(40, 23), ClrData);
}

TEST_F(StreamViewTest, WrapsGoDownToRow22AndThenScrollInPlace) {
  LinesDownTo(21);  // the current line is COM 1 on row 21
  for (int i = 0; i < 21; ++i) Show(Add(1, 0x41));
  EXPECT_EQ(Text(0, 22, 6), "COM 1:") << "wrap on row 21 goes to row 22";
  Show(Add(1, 0x61));
  for (int i = 0; i < 21; ++i) Show(Add(1, 0x62));
  EXPECT_EQ(Text(10, 21, 3), "61 ") << "wrap on row 22 scrolled";
  EXPECT_EQ(Text(0, 22, 6), "COM 1:");
  EXPECT_EQ(Text(6, 22, 74), Blank(74));
  EXPECT_EQ(Text(0, 23, 80), Blank(80));
  Show(Add(1, 0x63));
  EXPECT_EQ(Text(10, 22, 3), "63 ");
}

TEST_F(StreamViewTest, AsciiModeMarksNullBlankAndFF) {
  appState.asciiMode = 1;
  DspRedrawFrame();
  const uint8_t normal = 12 | 0x10, marked = 0xC1;  // colour 12 as background, bit 7 set
  struct {
    uint8_t data;
    bool brk;
    uint8_t ch, attr;
  } cases[] = {{0x41, false, 'A', normal},      {0x00, false, '0', marked},
               {0x30, false, '0', normal},      {0x20, false, 'S', marked},
               {0xFF, false, 'F', marked},      {0x0D, false, 0x0D, normal},
               {0x41, true, 'B', normal | 0x80}};
  int col = 10;
  for (auto& c : cases) {
    Show(c.brk ? Break(1) : Add(1, c.data));
    EXPECT_EQ(Char(col, 2), c.ch) << col;
    EXPECT_EQ(Attr(col, 2), c.attr) << col;
    ++col;
  }
}

TEST_F(StreamViewTest, AsciiLineHolds66Items) {
  appState.asciiMode = 1;
  DspRedrawFrame();
  for (int i = 0; i < 66; ++i) Show(Add(2, 'x'));
  EXPECT_EQ(Text(10, 2, 66), std::string(66, 'x'));
  EXPECT_EQ(Text(0, 3, 6), "COM 2:");
}

TEST_F(StreamViewTest, HexBreakBlinks) {
  Show(Add(2, 0x20));
  Show(Break(2));
  EXPECT_EQ(Text(10, 2, 6), "20 BR ");
  EXPECT_EQ(Attr(13, 2), 11 | 0x10 | 0x80);
}

TEST_F(StreamViewTest, AfterAClearTheSamePortStartsAFreshLabelledLineOnRow2) {
  Show(Add(1, 0x41));
  Show(Add(1, 0x42));
  DspRedrawFrame();
  Show(Add(1, 0x43));
  EXPECT_EQ(Text(0, 1, 80), Blank(80));
  EXPECT_EQ(Text(0, 2, 13), "COM 1:    43 ");
}

TEST_F(StreamViewTest, MarkedColourKeepsToTheNibble) {
  cfgSettings.colourCom1 = 0x10C;  // hand-edited
  appState.asciiMode = 1;
  DspRedrawFrame();
  Show(Add(1, 0x00));
  Show(Add(1, 0x41));
  EXPECT_EQ(Attr(10, 2), 0xC1);
  EXPECT_EQ(Attr(11, 2), 0x1C);
}

}  // namespace
