// The main loop's dispatch and list re-draw on the simulated PC and the virtual screen.
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "platform/hw.h"
#include "platform/kit/vio.h"
#include "platform/sim/sim_machine.h"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  SimMachine sim;

  void SetUp() override {
    CfgReset();
    AppStateReset();
    CapRingInit();
    TrgReset();
    VioInit(80, 25);
    HwInstall(&sim);
    ASSERT_EQ(CapStoreAlloc(), 0);
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    cfgSettings.viewMode = 1;
    DspRedrawFrame();
  }
  void TearDown() override {
    SerRemoveHandlers();
    CapStoreFree();
    HwInstall(nullptr);
  }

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

TEST_F(MainLoopTest, ExitCommandEndsTheLoop) {
  EXPECT_FALSE(AppDispatch(CmdExit));
}

}  // namespace
