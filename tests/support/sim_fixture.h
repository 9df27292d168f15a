// A simulated PC with the receive handlers installed as at start-up, for capture tests.
#pragma once

#include <gtest/gtest.h>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/sim/sim_machine.h"

class SimPcTest : public ::testing::Test {
 protected:
  SimMachine sim;

  void SetUp() override {
    CfgReset();
    CapRingInit();
    HwInstall(&sim);
  }
  void TearDown() override { HwInstall(nullptr); }

  // Start-up order: save and program, install, program again.
  void StartCapture() {
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
  }

  int Queued() const { return (capRing.head.load() - capRing.tail.load()) & CAP_RING_MASK; }
  // Slot k relative to tail.
  uint16_t FlagsAt(int k) const { return capRing.flags[(capRing.tail + k) & CAP_RING_MASK]; }
  uint16_t TimerAt(int k) const { return capRing.timer[(capRing.tail + k) & CAP_RING_MASK]; }
  uint8_t DataAt(int k) const { return capRing.data[(capRing.tail + k) & CAP_RING_MASK]; }
};
