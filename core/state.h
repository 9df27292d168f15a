// AppState: the program's mode flags and list position, and the six colour attributes copied
// out of the kit palette at start-up. Global, like the settings record; read by the views,
// dialogs and files code.
#pragma once

#include <cstdint>

struct AppState {
  int16_t asciiMode = 0;     // 0 hexadecimal display, nonzero ASCII
  int16_t followMode = 0;    // 1: the vertical list follows the recording
  int32_t listTop = 0;       // store index shown in the first list line
  int32_t listDrawnTop = 1;  // listTop at the last re-draw; any other value re-draws
};

extern AppState appState;

// Colour attributes (palette slots 4, 5, 8, 9, 10, 15); palette 0 values until loaded.
extern uint8_t ClrWindow;
extern uint8_t ClrInput;
extern uint8_t ClrHotkey;
extern uint8_t ClrStatus;
extern uint8_t ClrData;
extern uint8_t ClrStatusActive;

// Initial state and palette 0 colours (tests).
void AppStateReset();
