// A fresh screen, settings, application state and an empty capture store for the views.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "display/list_view.h"
#include "display/stream_view.h"
#include "display/time_base.h"
#include "platform/kit/vio.h"

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CfgReset();
    AppStateReset();
    CapRingInit();
    VioInit(80, 25);
    DspReset();
    ASSERT_EQ(CapStoreAlloc(), 0);
  }
  void TearDown() override { CapStoreFree(); }

  // Appends one event as the ring consumer hands it over; returns its index.
  static int32_t Add(int com, uint8_t data, uint16_t ticks = 0, uint16_t timer = 0,
                     bool brk = false) {
    uint16_t flags = static_cast<uint16_t>((ticks & CAP_DELTA_MASK) | (com == 2 ? CAP_COM2 : 0) |
                                           (brk ? CAP_BREAK : 0));
    return CapStoreAppend(data, flags, timer);
  }
  static int32_t Break(int com, uint16_t ticks = 0) { return Add(com, 0x41, ticks, 0, true); }

  static std::string Text(int col, int row, int width) { return VioZeileText(row, col, width); }
  static uint8_t Attr(int col, int row) { return VioZelle(col, row).attr; }
  static uint8_t Char(int col, int row) { return VioZelle(col, row).ch; }
  // True when every cell of the run has attribute attr.
  static bool AttrRun(int col, int row, int width, uint8_t attr) {
    for (int c = col; c < col + width; ++c)
      if (Attr(c, row) != attr) return false;
    return true;
  }
  // Fills the data rows with a marker, to see which cells a view leaves alone.
  static void Scribble() { VioFuellen(0, 1, 80, 23, 'x', 0x4E); }
};
