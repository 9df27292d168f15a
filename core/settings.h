// CfgSettings: the one record of everything the user can set that survives a restart.
// The settings file fills it at start-up and receives it at exit; dialogs and a few commands
// change it in between, and the capture, display and file code read it directly.
#pragma once

#include <cstdint>

constexpr int TRG_SEQUENCE_MAX = 48;
constexpr int CFG_FILE_NAME_SIZE = 260;

struct TrgSequence {
  uint8_t port = 1;  // 1 COM1, 2 COM2
  uint8_t bytes[TRG_SEQUENCE_MAX] = {};
  uint8_t length = 0;  // valid bytes, 0..48; 0 is no sequence
};

struct CfgSettings {
  int16_t palette = 0;        // kit palette 0..4
  int16_t baudIndex = 4;      // divisor 384 >> index; 8 is 115200 Bd
  int16_t dataBitsIndex = 1;  // 0: 7 bits, 1: 8 bits
  int16_t parityIndex = 0;    // 0 odd, 1 even, 2 none
  int16_t stopBitsIndex = 0;  // 0: 1 stop bit, 1: 2
  int16_t viewMode = 0;       // 0 horizontal stream, 1 vertical list
  int16_t rescueKb = 0;       // KB the overflow rule keeps
  int16_t minFreeKb = 0;      // free KB below which the overflow rule acts; 0 off
  int16_t rtsMode = 0;        // 0 on, 1 off, other: left as found
  int16_t dtrMode = 1;        // 0 on, 1 off, other: left as found
  int8_t timeBase = 1;        // 0: 10 us, 1: 1 ms, 2: 200 ms, 3: 1 s, 4: 1 min
  int16_t colourCom1 = 12;
  int16_t colourCom2 = 11;
  int16_t colourCom1Overflow = 14;
  int16_t colourCom2Overflow = 15;
  int16_t saveTime = 0;  // carried through the file; nothing depends on it
  char fileName[CFG_FILE_NAME_SIZE] = {};
  int16_t triggerEnabled = 0;
  TrgSequence startTrigger;
  TrgSequence stopTrigger;
};

extern CfgSettings cfgSettings;

// Back to the defaults (tests, and before the settings file is read).
void CfgReset();
