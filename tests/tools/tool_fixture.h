// Scripted console keys for the accessories' modal windows, with a copy of the screen taken
// each time a key is read, so a test can look at the window while it is still open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/kit/kbd.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

class ToolWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<KbdScript> script;
  std::vector<VioScreen> seen;  // seen[i]: the screen when the i-th key was taken

  void SetUp() override {
    VioInit(80, 25);
    WinInit();
    AppStateReset();
    // A recognisable background, to see that closing restores it.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) VioZeichen(c, r, static_cast<uint8_t>('a' + (c + r) % 26), 0x17);
    KbdCursorAus();
    NewScript();
  }
  void TearDown() override { script.reset(); }

  void NewScript() {
    script.reset();
    script = std::make_unique<KbdScript>();
    seen.clear();
  }
  void Key(uint16_t code) {
    script->Then([this] { seen.push_back(vioScreen); }).Push(code);
  }
  void Keys(const std::string& text) {
    for (unsigned char ch : text) Key(ch);
  }
  // Every key taken, and no key asked for beyond them.
  void ExpectScriptUsedUp() {
    EXPECT_EQ(script->remaining(), 0);
    EXPECT_FALSE(script->overrun());
  }

  static std::string Text(const VioScreen& s, int col, int row, int width) {
    std::string t;
    for (int c = col; c < col + width; ++c) t += static_cast<char>(s.cells[row * s.cols + c].ch);
    return t;
  }
  // The screen when the last key of the script was taken.
  const VioScreen& Last() const { return seen.back(); }
};
