// A screen and scripted console keys for the buffer dialog and the error box.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/state.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

class ConsoleDialogTest : public ::testing::Test {
 protected:
  KbdScript keys;

  // Each key of text, with look() run before it is taken.
  void Script(const std::string& text, const std::function<void()>& look) {
    for (unsigned char c : text) keys.Then(look).Push(c);
  }

  void SetUp() override {
    CfgReset();
    AppStateReset();
    VioInit(80, 25);
    WinInit();
  }
  // The error box's message line (interior row 1 of the box at column 5, row 18).
  static std::string BoxLine() { return VioZeileText(20, 8, 66); }
  static bool BoxOpen() {
    return VioZeileText(18, 5, 70).find(" Fehler aufgetreten ") != std::string::npos;
  }
};
