// The statistics window: its figures per port, their live update, and what closing it leaves.
#include "display/stats_window.h"

#include <gtest/gtest.h>

#include "analysis_view_fixture.h"
#include "platform/cp437.h"

namespace {

class StatsWindowTest : public AnalysisViewTest {
 protected:
  // The window's interior row that begins with a label, or "" when none does.
  static std::string Line(const std::string& label) {
    for (int row = 4; row <= 21; ++row) {
      std::string text = Text(10, row, 62);
      if (text.compare(0, label.size(), label) == 0) return text;
    }
    return "";
  }
  // The figures of a line under "COM1" (ends at column 49) and "COM2" (ends at 65).
  static std::pair<std::string, std::string> Figures(const std::string& label) {
    std::string line = Line(label);
    auto field = [&](size_t end) {
      if (line.size() < end) return std::string();
      std::string f = line.substr(end - 12, 12);
      return f.substr(f.find_first_not_of(' ') == std::string::npos ? f.size()
                                                                    : f.find_first_not_of(' '));
    };
    return {field(39), field(55)};
  }
};

TEST_F(StatsWindowTest, FiguresOfBothPortsSinceTheStoreBegan) {
  std::vector<uint8_t> bad = Rtu("03 00 6B 00 03");
  bad.back() ^= 0xFF;
  Exchange(4 * kMs + 5 * kUs);  // off the timer's clock edges
  Exchange(8 * kMs + 5 * kUs);
  Send(1, Rtu("04 00 00 00 01"));
  Send(2, Rtu("84 02"), 6 * kMs);
  Send(1, bad);
  Send(1, Rtu("03 00 01 00 01"), 20 * kMs);  // never answered
  Quiet(2000 * kMs);
  DspStatsOpen();
  ASSERT_TRUE(DspStatsShown());
  EXPECT_NE(Text(8, 3, 64).find(" Statistik "), std::string::npos);
  const struct {
    const char* label;
    const char* com1;
    const char* com2;
  } cases[] = {
      {"Bytes", "40", "27"},  // 5 requests of 8, the answers 11 + 11 + 5
      {"Nachrichten", "5", "3"},
      {"Breaks", "0", "0"},
      {"Prüfung falsch"_cp, "1", "0"},
      {"Ausnahmen", "0", "1"},
      {"Anfragen ohne Antwort", "2", "0"},  // the bad one too: nothing answered it
      {"Antworten", "0", "3"},
      {"Antwortzeit kleinste", "-", "4.00ms"},
      {"            größte"_cp, "-", "8.00ms"},
  };
  for (const auto& c : cases) {
    auto [com1, com2] = Figures(c.label);
    EXPECT_EQ(com1, c.com1) << c.label;
    EXPECT_EQ(com2, c.com2) << c.label;
  }
  EXPECT_NE(Line("Protokoll: Modbus RTU"), "");
  EXPECT_NE(Line("Master: COM1"), "");
}

TEST_F(StatsWindowTest, FiguresFollowTheRecordingAndAutoSaysWhatItPicked) {
  cfgAnalysis.protocol = CfgProtocol::Auto;
  cfgAnalysis.master = 0;
  AnaRestart();
  DspStatsOpen();
  EXPECT_NE(Line("Protokoll: automatisch, noch nicht gewählt"_cp), "");
  EXPECT_EQ(Figures("Bytes").first, "0");
  for (int i = 0; i < 4; ++i) Exchange();
  Quiet();
  EXPECT_EQ(Figures("Bytes").first, "32");
  EXPECT_NE(Line("Protokoll: automatisch, gewählt: Modbus RTU"_cp), "");
  EXPECT_NE(Line("Master: COM1 (automatisch)"), "");
}

// Closing gives back the screen as the views left it; the views then draw what they held.
TEST_F(StatsWindowTest, ClosingGivesBackTheScreenUnderIt) {
  cfgSettings.viewMode = 1;
  DspRedrawFrame();
  for (int i = 0; i < 5; ++i) DspListLine(2 + i, Add(1, static_cast<uint8_t>('a' + i)));
  std::vector<std::string> before;
  for (int row = 0; row < 25; ++row) before.push_back(Row(row));
  DspStatsOpen();
  EXPECT_NE(Row(4), before[4]);
  DspStatsClose();
  EXPECT_FALSE(DspStatsShown());
  for (int row = 0; row < 25; ++row) EXPECT_EQ(Row(row), before[row]) << row;
  DspStatsClose();  // closing twice does nothing
}

}  // namespace
