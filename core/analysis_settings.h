// CfgAnalysis: what the user sets for the analysis of the traffic (messages, protocol,
// pairing), beside CfgSettings and kept apart from it, so that the settings file's own keys
// stay as they are. The monitor reads it from its own section of the settings file and sets
// it in a dialog; the command line's --messages and --stats start from it and override it.
#pragma once

#include <cstdint>

// The protocols, in the order of the protocol table (analysis/protocol.h) and of the names
// "none", "modbus-rtu", "modbus-ascii", "lines", "auto".
enum class CfgProtocol : uint8_t { None = 0, ModbusRtu, ModbusAscii, Lines, Auto };
constexpr int CFG_PROTOCOLS = 5;

// How a message ends: after a silence of the journal's default gap (3.5 character times,
// 1.75 ms above 19200 Bd), of a number of character times, or of a fixed time.
enum class CfgGapKind : uint8_t { Default = 0, Chars, Micros };

constexpr int32_t CFG_ANSWER_TIMEOUT_MS_DEFAULT = 1000;
constexpr int32_t CFG_ANSWER_TIMEOUT_MS_MAX = 3600000;  // an hour

struct CfgAnalysis {
  CfgProtocol protocol = CfgProtocol::Auto;
  CfgGapKind gapKind = CfgGapKind::Default;
  uint32_t gapValue = 0;  // Chars: thousandths of a character time (3500 = 3.5); Micros: us
  uint8_t master = 0;     // the master's port: 1, 2, or 0 for auto (who speaks after a silence)
  int32_t answerTimeoutMs = CFG_ANSWER_TIMEOUT_MS_DEFAULT;  // 1..CFG_ANSWER_TIMEOUT_MS_MAX
};

extern CfgAnalysis cfgAnalysis;

// Back to the defaults (tests, and before the settings file is read).
void CfgAnalysisReset();
