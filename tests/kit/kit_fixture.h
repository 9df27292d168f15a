// A fresh 80 x 25 virtual screen with no windows or menus and a key script installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/mnu.h"
#include "platform/kit/palette.h"
#include "platform/kit/utl.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VioTerminal(80, 25, true);
    VioInit(80, 25);
    WinInit();
    MnuReset();
    KitPaletteSetzen(0);
    keys = std::make_unique<KbdScript>();
  }
  void TearDown() override {
    keys.reset();
    MnuReset();
    WinInit();
    UtlReset();
  }

  // Fills the screen with a pattern of distinct characters and attributes.
  static void Pattern() {
    for (int r = 0; r < VioZeilen(); ++r)
      for (int c = 0; c < VioSpalten(); ++c)
        VioZeichen(c, r, static_cast<uint8_t>('!' + (c * 7 + r * 3) % 90),
                   static_cast<uint8_t>((c + r * 11) & 0xFF));
  }
  static std::vector<VioCell> Snapshot() { return vioScreen.cells; }
  static std::string Row(int row, int col = 0, int width = -1) {
    return VioZeileText(row, col, width);
  }

  std::unique_ptr<KbdScript> keys;
};
