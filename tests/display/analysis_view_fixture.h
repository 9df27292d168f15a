// The views of the live analysis on the virtual screen: events go into the capture store at
// exact machine times (as the receive handler stores them), the analysis follows the store,
// and the views draw per pass (drawing not deferred). A 9600 8N1 line, Modbus RTU with the
// master on COM1 unless a test says otherwise.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/live.h"
#include "core/analysis_settings.h"
#include "display/message_view.h"
#include "display/search_hit.h"
#include "display/stats_window.h"
#include "display_fixture.h"
#include "files/journal_store.h"
#include "platform/kit/win.h"

class AnalysisViewTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    WinInit();
    CfgAnalysisReset();
    cfgAnalysis.protocol = CfgProtocol::ModbusRtu;
    cfgAnalysis.master = 1;
    cfgSettings.baudIndex = 5;  // 9600 Bd
    cfgSettings.parityIndex = 2;
    AnaLiveReset();
  }
  void TearDown() override {
    DspStatsClose();
    AnaLiveReset();
    WinInit();
    DisplayTest::TearDown();
  }

  void Event(int com, uint64_t ns, LineEvent kind, uint8_t byte) {
    CapEvent e;
    if (!conv.Take(com, ns, kind, byte, &e)) return;
    CapStoreAppend(e.data, e.flags, e.timer);
    end = ns;
  }
  // The first character starts `after` ns after the last one ended.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t after = 10 * kMs) {
    uint64_t ns = end + after;
    for (uint8_t b : bytes) {
      ns += kChar;
      Event(com, ns, LineEvent::Data, b);
    }
  }
  // A read of holding registers and its answer, reply after `reply` ns.
  void Exchange(uint64_t reply = 5 * kMs) {
    Send(1, Rtu("03 00 6B 00 03"));
    Send(2, Rtu("03 06 02 2B 00 00 00 64"), reply);
  }
  // As the main loop's pass: the analysis follows the store and the shown view draws.
  static void Pass(bool changed = true) {
    AnaSync();
    DspMessagesUpdate(changed);
    DspStatsUpdate(changed);
  }
  // The line's end: the last message is complete.
  void Quiet(uint64_t ns = 100 * kMs) {
    AnaQuiet(ns);
    Pass();
  }
  static std::string Row(int row) { return Text(0, row, 80); }

  static constexpr uint64_t kChar = 1041667;  // 9600 8N1
  JnlToStore conv;
  uint64_t end = 1000 * kMs;
};
