// The capture store as the main loop fills it, for the live analysis and the search: events
// at exact machine times go in as the receive handler would have stored them (JnlToStore,
// the 8254's words), so the analysis' times come from the store's own words.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "analysis/live.h"
#include "analysis_fixture.h"
#include "capture/store.h"
#include "core/analysis_settings.h"
#include "core/settings.h"
#include "files/journal_store.h"
#include "platform/kit/vio.h"

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CfgReset();
    CfgAnalysisReset();
    cfgAnalysis.protocol = CfgProtocol::ModbusRtu;  // auto has its own tests
    cfgSettings.baudIndex = 5;                      // 9600 Bd
    cfgSettings.parityIndex = 2;
    VioInit(80, 25);
    ASSERT_EQ(CapStoreAlloc(), 0);
    AnaLiveReset();
  }
  void TearDown() override {
    AnaLiveReset();
    CapStoreFree();
  }

  void Event(int com, uint64_t ns, LineEvent kind, uint8_t byte) {
    CapEvent e;
    if (!conv.Take(com, ns, kind, byte, &e)) return;
    CapStoreAppend(e.data, e.flags, e.timer);
    end = ns;
  }
  // As TestLine::Send: the first character starts `after` ns after the last one ended.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t after = 10 * kMs) {
    uint64_t ns = end + after;
    for (uint8_t b : bytes) {
      ns += kChar;
      Event(com, ns, LineEvent::Data, b);
    }
  }

  static constexpr uint64_t kChar = 1041667;  // 9600 8N1
  JnlToStore conv;
  uint64_t end = 1000 * kMs;
};
