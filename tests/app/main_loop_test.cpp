// The main loop's dispatch and list re-draw on the simulated PC and the virtual screen.
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/live.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/menus.h"
#include "app_fixture.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/settings.h"
#include "core/state.h"
#include "dialogs/search_dialog.h"
#include "display/frame.h"
#include "display/message_view.h"
#include "display/stats_window.h"
#include "platform/cp437.h"
#include "platform/hw.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/mnu.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "platform/sim/sim_machine.h"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  SimMachine sim;

  void SetUp() override {
    AppTestStart(sim);
    DlgSearchReset();
    SerProgramUarts();
    cfgSettings.viewMode = 1;
    DspRedrawFrame();
  }
  void TearDown() override {
    keys.reset();
    DspStatsClose();
    appClockNs = savedClock;
    AppTestEnd();
  }

  // Bytes on a port one character time apart at 9600 Bd, the first `after` ns after the
  // last one; then the passes that take them.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t after = 20000000) {
    lineNs += after;
    for (uint8_t b : bytes) {
      lineNs += 1041667;
      sim.DeliverAt(lineNs, com, LineEvent::Data, b);
    }
    while (!CapRingIsEmpty()) Pass();
  }
  // A Modbus RTU request of slave 17 (CRC included).
  static std::vector<uint8_t> Request(uint8_t address) {
    return {0x11, 0x06, 0x00, address, 0x00, 0x01, 0x00, 0x00};
  }
  // A fresh key script (the one before it uninstalled first).
  void Keys() {
    keys.reset();
    keys = std::make_unique<KbdScript>();
  }
  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    for (int row = 0; row < 25; ++row) rows.push_back(VioZeileText(row));
    return rows;
  }

  uint64_t lineNs = 1000000000;
  std::unique_ptr<KbdScript> keys;
  uint64_t (*savedClock)() = appClockNs;

  void Store(int n) {
    for (int i = 0; i < n; ++i) CapStoreAppend(static_cast<uint8_t>(i), 0, 0);
  }
  // Store index shown on a list row ("%lu" from column 1), or -1 for a blank row.
  int IndexOnRow(int row) {
    std::string text = VioZeileText(row, 1, 6);
    if (text.find_first_not_of(' ') == std::string::npos) return -1;
    return std::stoi(text);
  }
  void Pass() {
    bool idle;
    AppPass(&idle);
  }
  void Run(int16_t cmd) {
    AppDispatch(cmd);
    Pass();
  }
};

TEST_F(MainLoopTest, EmptyStoreDrawsNoLine) {
  Run(CmdHome);
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(IndexOnRow(row), -1) << row;
}

TEST_F(MainLoopTest, FiveEventsFillRowsTwoToSixOnly) {
  Store(5);
  VioTextAttr(0, 10, "untouched", 0x07);
  Run(CmdHome);  // listTop 0 differs from listDrawnTop 1
  for (int row = 2; row <= 6; ++row) EXPECT_EQ(IndexOnRow(row), row - 2);
  EXPECT_EQ(VioZeileText(10, 0, 9), "untouched");
}

TEST_F(MainLoopTest, BrowsingClampsAtTheEnds) {
  Store(100);
  const struct {
    int16_t cmd;
    int first;
  } steps[] = {
      {CmdEnd, 78},     {CmdPageDown, 78}, {CmdHome, 0},   {CmdLineUp, 0},
      {CmdLineDown, 1}, {CmdPageDown, 23}, {CmdPageUp, 1},
  };
  for (auto s : steps) {
    Run(s.cmd);
    EXPECT_EQ(IndexOnRow(2), s.first) << s.cmd;
    EXPECT_EQ(appState.listDrawnTop, s.first);
  }
  EXPECT_EQ(IndexOnRow(23), 22);
}

TEST_F(MainLoopTest, CursorKeysInTheStreamViewMoveOnlyTheListPosition) {
  Store(100);
  cfgSettings.viewMode = 0;
  DspRedrawFrame();
  Run(CmdEnd);
  Run(CmdPageDown);
  EXPECT_EQ(appState.listTop, 100);  // unbounded until the next re-draw
  for (int row = 2; row <= 23; ++row) EXPECT_EQ(VioZeileText(row), std::string(80, ' '));
  Run(CmdView);
  EXPECT_EQ(cfgSettings.viewMode, 1);
  EXPECT_EQ(IndexOnRow(2), 78);
}

TEST_F(MainLoopTest, FollowModeJumpsToTheEndAndLeavingItRedrawsTheLastPage) {
  Store(50);
  Run(CmdFollow);
  EXPECT_EQ(appState.followMode, 1);
  EXPECT_EQ(appState.listTop, 50);
  sim.DeliverByte(1, 0x41);
  Pass();
  EXPECT_EQ(capStore.count, 51);
  Run(CmdFollow);
  EXPECT_EQ(appState.followMode, 0);
  EXPECT_EQ(IndexOnRow(2), 51 - 22);
  EXPECT_EQ(IndexOnRow(23), 50);
}

TEST_F(MainLoopTest, StopModeTogglesTheRingFlagAndItsIndicator) {
  Run(CmdStopMode);
  EXPECT_EQ(capRing.stopMode.load(), 1);
  EXPECT_EQ(VioZelle(55, 24).attr, ClrStatusActive);
  EXPECT_EQ(VioZelle(58, 24).attr, ClrStatusActive);
  sim.DeliverByte(1, 0x41);
  Pass();
  EXPECT_EQ(capStore.count, 0);
  Run(CmdStopMode);
  EXPECT_EQ(VioZelle(55, 24).attr, ClrStatus);
}

TEST_F(MainLoopTest, ClearBufferEmptiesTheStoreAndTheScreen) {
  Store(10);
  Run(CmdHome);
  Run(CmdClearBuffer);
  EXPECT_EQ(capStore.count, 0);
  EXPECT_EQ(IndexOnRow(2), -1);
}

TEST_F(MainLoopTest, ReceivedEventsAreStoredAndShownInTheStreamView) {
  cfgSettings.viewMode = 0;
  DspRedrawFrame();
  sim.DeliverByte(1, 0x41);
  sim.DeliverByte(2, 0x06);
  Pass();
  Pass();
  EXPECT_EQ(capStore.count, 2);
  EXPECT_EQ(VioZeileText(2, 0, 13), "COM 1:    41 ");
  EXPECT_EQ(VioZeileText(3, 0, 15), "COM 2:    <ACK>");
}

uint64_t fakeNowNs = 0;
uint64_t FakeClock() {
  return fakeNowNs;
}

TEST_F(MainLoopTest, TheMessageViewTakesTheScrollKeysAndF4LeavesIt) {
  cfgSettings.baudIndex = 5;  // 9600 Bd
  cfgSettings.parityIndex = 2;
  SerProgramUarts();
  for (int i = 0; i < 30; ++i) Send(1, Request(static_cast<uint8_t>(i)));
  Run(CmdMessages);
  EXPECT_TRUE(DspMessagesShown());
  EXPECT_EQ(VioZeileText(1, 0, 7), "Nachr #");
  EXPECT_EQ(VioZeileText(2, 1, 2), "0 ");
  Run(CmdLineDown);
  Run(CmdPageDown);
  EXPECT_EQ(DspMessagesCursor(), 23);
  EXPECT_EQ(appState.listTop, 0);  // the list's position stays where it was
  Run(CmdView);
  EXPECT_FALSE(DspMessagesShown());
  EXPECT_EQ(cfgSettings.viewMode, 0);
  Run(CmdView);
  EXPECT_EQ(VioZeileText(1, 0, 6), "Byte #");
  EXPECT_EQ(IndexOnRow(2), 0);
}

// The main loop measures how long the line was quiet since it appended the last event: the
// last message ends once the frame gap has gone by, a request once its timeout has.
TEST_F(MainLoopTest, AQuietLineEndsTheLastMessageAndTimesTheRequestOut) {
  cfgSettings.baudIndex = 5;
  cfgSettings.parityIndex = 2;
  SerProgramUarts();
  cfgAnalysis.protocol = CfgProtocol::ModbusRtu;
  cfgAnalysis.master = 1;
  appClockNs = FakeClock;
  fakeNowNs = 5000000000;
  EXPECT_EQ(AppQuietDueMs(1000), 1000);  // nothing heard yet
  Send(1, Request(1));
  ASSERT_EQ(AnaMessageCount(), 1);
  EXPECT_NE(AnaMessageAt(0).flags & ANA_OPEN, 0);
  // The gap of 3.5 characters (3.6 ms) and a millisecond's slack.
  EXPECT_EQ(AppQuietDueMs(1000), 5);
  fakeNowNs += 5000000;
  Pass();
  EXPECT_EQ(AnaMessageAt(0).flags & ANA_OPEN, 0);
  EXPECT_EQ(AnaMessageAt(0).flags & ANA_UNANSWERED, 0);
  EXPECT_EQ(AppQuietDueMs(2000), 1000);  // the timeout next: 1 s after the request
  fakeNowNs += 1000000000;
  Pass();
  EXPECT_NE(AnaMessageAt(0).flags & ANA_UNANSWERED, 0);
  EXPECT_EQ(AppQuietDueMs(1000), 1000);  // nothing more to come of it
}

// Under the window the views hold what they draw; closed, the screen is what it would have
// been without it.
TEST_F(MainLoopTest, TheStatisticsWindowLeavesTheViewsAsIfItHadNotBeenOpen) {
  uint64_t ticks = 100;
  auto scenario = [&](bool window) {
    // Both runs at the same place within a BIOS tick: the same times.
    ticks += 100;
    lineNs = SimMachine::NsOfClocks(65536 * ticks) + 1000;
    CapStoreReset();
    DspReset();
    AppStateReset();
    appState.followMode = 1;
    DspRedrawFrame();
    Keys();
    if (window) Run(CmdStatistics);
    EXPECT_EQ(DspStatsShown(), window);
    for (int i = 0; i < 40; ++i) Send(i % 7 ? 1 : 2, {static_cast<uint8_t>('a' + i % 26)}, 0);
    if (window) {
      EXPECT_TRUE(DspStatsShown());
      keys->Push(KBD_ESC);
      Pass();
    }
    EXPECT_FALSE(DspStatsShown());
    return Screen();
  };
  std::vector<std::string> without = scenario(false);
  std::vector<std::string> with = scenario(true);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(with[row], without[row]) << row;
}

// The keys as the menu bar's hotkeys give them.
TEST_F(MainLoopTest, TheStatisticsKeyOpensAndClosesItAndAnyOtherCommandClosesItFirst) {
  AppSetUpMenus();
  Keys();
  KbdErweitert();  // F11 and F12, as the program switches them on
  const struct {
    uint16_t key;
    bool shown;
    int viewMode;
  } steps[] = {
      {KBD_ALT | KBD_F11, true, 1},
      {KBD_ALT | KBD_F11, false, 1},
      {KBD_ALT | KBD_F11, true, 1},
      {'x', true, 1},
      {KBD_ESC, false, 1},
      {KBD_ALT | KBD_F11, true, 1},
      {0x13E, false, 0},  // F4: closed, then the view switched
  };
  for (const auto& s : steps) {
    keys->Push(s.key);
    Pass();
    EXPECT_EQ(DspStatsShown(), s.shown) << s.key;
    EXPECT_EQ(cfgSettings.viewMode, s.viewMode) << s.key;
  }
  EXPECT_FALSE(keys->overrun());
  MnuReset();
}

TEST_F(MainLoopTest, SearchMovesTheListToTheHitAndTellsOfAWrapAndOfAMiss) {
  for (int i = 0; i < 60; ++i) sim.DeliverByte(1, static_cast<uint8_t>(i == 40 ? 'A' : '.'));
  while (!CapRingIsEmpty()) Pass();
  Run(CmdFollow);
  Keys();
  keys->Push(KBD_TAB).Type("\"A\"").Push(KBD_ENTER);
  Run(CmdSearch);
  EXPECT_FALSE(keys->overrun());
  EXPECT_EQ(appState.followMode, 0);  // following would take the list away from the hit
  EXPECT_EQ(appState.listTop, 38);
  EXPECT_EQ(VioZelle(1, 4).attr, DSP_ATTR_CURSOR);
  EXPECT_EQ(VioZeileText(24, DSP_NOTICE_COL, DSP_NOTICE_WIDTH), "            ");
  Run(CmdSearchNext);  // the only one: found again past the end
  EXPECT_EQ(appState.listTop, 38);
  EXPECT_EQ(VioZeileText(24, DSP_NOTICE_COL, 10), "vom Anfang");
  EXPECT_EQ(VioZelle(DSP_NOTICE_COL, 24).attr, ClrStatusActive);
  Run(CmdSearchPrev);
  EXPECT_EQ(VioZeileText(24, DSP_NOTICE_COL, 8), "vom Ende");
  Run(CmdHome);  // a command takes the word away
  EXPECT_EQ(VioZeileText(24, DSP_NOTICE_COL, DSP_NOTICE_WIDTH), "            ");
  Pass();
  keys->Push(KBD_TAB);
  keys->Push({KBD_BACKSPACE, KBD_BACKSPACE, KBD_BACKSPACE}).Type("7E").Push(KBD_ENTER);
  Run(CmdSearch);
  EXPECT_EQ(VioZeileText(24, DSP_NOTICE_COL, 12), "kein Treffer");
  EXPECT_EQ(appState.listTop, 0);  // nothing moved
}

// The stream shows events as they come: at a hit it stands (what comes is recorded and held
// back) until the next key, and then shows what it would have shown without the stop.
TEST_F(MainLoopTest, AtASearchHitTheStreamStandsUntilTheNextKey) {
  cfgSettings.viewMode = 0;
  DspRedrawFrame();
  for (int i = 0; i < 30; ++i) sim.DeliverByte(1, static_cast<uint8_t>(i == 10 ? 'A' : '.'));
  while (!CapRingIsEmpty()) Pass();
  Keys();
  keys->Push(KBD_TAB).Type("\"A\"").Push(KBD_ENTER);
  Run(CmdSearch);
  std::vector<std::string> atHit = Screen();
  EXPECT_EQ(VioZelle(10 + 3 * 10, 2).attr, DSP_ATTR_CURSOR);  // "41 " marked
  for (int i = 0; i < 40; ++i) sim.DeliverByte(2, 0x06);
  while (!CapRingIsEmpty()) Pass();
  EXPECT_EQ(capStore.count, 70);
  EXPECT_EQ(Screen(), atHit);
  keys->Push('x');
  Pass();
  EXPECT_EQ(VioZeileText(3, 0, 15), "COM 1:    2E 2E");  // the hit's 30 bytes, 22 a row
  EXPECT_EQ(VioZeileText(4, 0, 15), "COM 2:    <ACK>");  // then what came meanwhile,
  EXPECT_EQ(VioZeileText(6, 0, 15), "COM 2:    <ACK>");  // 14 items a row
  EXPECT_EQ(VioZeileText(7, 0, 6), "      ");
}

TEST_F(MainLoopTest, TheAnalysisMenuSitsBetweenTheAccessoriesAndTheHelpWithKeysOfItsOwn) {
  AppSetUpMenus();
  std::string bar = VioZeileText(0);
  size_t tools = bar.find("Zubeh\x94r"), analysis = bar.find("Analyse"),
         help = bar.find("F1=Hilfe");
  ASSERT_NE(analysis, std::string::npos) << bar;
  EXPECT_LT(tools, analysis);
  EXPECT_LT(analysis, help);
  EXPECT_EQ(analysis, tools + 9);  // two apart, as the titles before it
  // No key stands for two commands.
  for (const MnuHotkey* a = AppHotkeys; a->key; ++a)
    for (const MnuHotkey* b = a + 1; b->key; ++b)
      EXPECT_NE(a->key, b->key) << a->id << " " << b->id;
  MnuReset();
}

TEST_F(MainLoopTest, ExitCommandEndsTheLoop) {
  EXPECT_FALSE(AppDispatch(CmdExit));
}

}  // namespace
