// The application on the simulated PC as at start-up, for the tests that drive its main loop:
// every module reset, the store allocated and the receive handlers installed; the UARTs are
// programmed by the test once it has set its line. AppTestEnd undoes it.
#pragma once

#include <gtest/gtest.h>

#include "analysis/live.h"
#include "app/main_loop.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "platform/hw.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "platform/sim/sim_machine.h"

inline void AppTestStart(SimMachine& sim) {
  CfgReset();
  CfgAnalysisReset();
  AppStateReset();
  CapRingInit();
  TrgReset();
  VioInit(80, 25);
  WinInit();
  KitPaletteSetzen(0);
  DspReset();
  AnaLiveReset();
  AppMainLoopReset();
  HwInstall(&sim);
  ASSERT_EQ(CapStoreAlloc(), 0);
  SerSaveUarts();
  SerInstallHandlers();
}

inline void AppTestEnd() {
  WinInit();
  AnaLiveReset();
  SerRemoveHandlers();
  CapStoreFree();
  HwInstall(nullptr);
}
