// A simulated PC started as the program starts it, a blank 80 x 25 screen without windows, and
// a key script, for the dialogs. Helpers read the screen by client coordinates of a window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/trigger.h"
#include "core/state.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"
#include "support/sim_fixture.h"

class OptionDialogsFixture : public SimPcTest {
 protected:
  void SetUp() override {
    SimPcTest::SetUp();
    AppStateReset();
    TrgReset();
    ResetScreen();
    StartCapture();
    sim.writes.clear();
  }
  void TearDown() override {
    keys.reset();
    WinInit();
    SerRemoveHandlers();
    SimPcTest::TearDown();
  }

  // A fresh screen, no windows, a new key script; the main screen runs without a cursor.
  void ResetScreen() {
    keys.reset();
    VioTerminal(80, 25, true);
    VioInit(80, 25);
    WinInit();
    KitPaletteSetzen(0);
    keys = std::make_unique<KbdScript>();
    KbdCursorAus();
  }

  // The window whose client coordinates the helpers below take (its frame corner).
  void Origin(int col, int row) {
    originCol = col;
    originRow = row;
  }
  VioCell Cell(int col, int row) const {
    return VioZelle(originCol + 1 + col, originRow + 1 + row);
  }
  uint8_t Char(int col, int row) const { return Cell(col, row).ch; }
  uint8_t Attr(int col, int row) const { return Cell(col, row).attr; }
  std::string Text(int col, int row, int width) const {
    return VioZeileText(originRow + 1 + row, originCol + 1 + col, width);
  }
  // The cursor in client coordinates.
  std::pair<int, int> Cursor() const {
    return {vioScreen.cursorCol - originCol - 1, vioScreen.cursorRow - originRow - 1};
  }

  std::unique_ptr<KbdScript> keys;
  int originCol = 0, originRow = 0;
};

constexpr uint8_t kBullet = 7;
// Single-line box glyphs of code page 437.
constexpr uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr uint8_t kHorizontal = 0xC4, kLeftTee = 0xC3, kRightTee = 0xB4;
constexpr uint16_t kAltO = 0x86F, kAltA = 0x861, kAltT = 0x874;
