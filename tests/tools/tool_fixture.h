// Scripted console keys for the accessories' modal windows, with a copy of the screen taken
// each time a key is read, so a test can look at the window while it is still open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/state.h"
#include "platform/kit/kbd.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

class ScriptedKeys : public KbdSource {
 public:
  std::vector<uint16_t> keys;
  std::vector<VioScreen> seen;  // seen[i]: the screen when keys[i] was taken
  size_t next = 0;

  bool Poll(uint16_t* key) override {
    seen.push_back(vioScreen);
    if (next < keys.size()) {
      *key = keys[next++];
      return true;
    }
    // A window still open after the script: end it rather than hang the test.
    ADD_FAILURE() << "script ran out of keys";
    *key = 27;
    return true;
  }
  bool Wait(int, int) override { return true; }
};

class ToolWindowTest : public ::testing::Test {
 protected:
  ScriptedKeys script;

  void SetUp() override {
    VioInit(80, 25);
    WinInit();
    AppStateReset();
    // A recognisable background, to see that closing restores it.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) VioZeichen(c, r, static_cast<uint8_t>('a' + (c + r) % 26), 0x17);
    KbdCursorAus();
    KbdSetSource(&script);
  }
  void TearDown() override { KbdSetSource(nullptr); }

  void Keys(const std::string& text) {
    for (unsigned char ch : text) script.keys.push_back(ch);
  }
  void Key(uint16_t code) { script.keys.push_back(code); }

  static std::string Text(const VioScreen& s, int col, int row, int width) {
    std::string t;
    for (int c = col; c < col + width; ++c) t += static_cast<char>(s.cells[row * s.cols + c].ch);
    return t;
  }
  // The screen when the last key of the script was taken.
  const VioScreen& Last() const { return script.seen.back(); }
};
