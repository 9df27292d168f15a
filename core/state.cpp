#include "core/state.h"

AppState appState;

uint8_t ClrWindow = 0x70;
uint8_t ClrInput = 0x4F;
uint8_t ClrHotkey = 0x71;
uint8_t ClrStatus = 0x71;
uint8_t ClrData = 0x17;
uint8_t ClrStatusActive = 0x1F;

void AppStateReset() {
  appState = AppState{};
  ClrWindow = 0x70;
  ClrInput = 0x4F;
  ClrHotkey = 0x71;
  ClrStatus = 0x71;
  ClrData = 0x17;
  ClrStatusActive = 0x1F;
}
