// The settings file "KE-MIR.INI": CfgLoad fills cfgSettings from section "User" with the
// range checks below, CfgSave writes it back key by key; CfgLoadStartup gives the keys that
// only the start-up reads. The analysis' settings (cfgAnalysis) have a section of their own,
// "Analyse", after the others: "Protokoll" (none, modbus-rtu, modbus-ascii, lines, auto),
// "Rahmenpause" (empty: the default; character times such as 3.5, or microseconds such as
// 1750us), "Master" (0 auto, 1, 2), "Antwortzeit" (ms). A value that does not read keeps its
// default; the section is written once it exists or the user has set something. Every value that
// later indexes a table or shifts a number is brought into its range here, so a consumer can rely
// on the record.
#pragma once

#include <string>

#include "core/settings.h"

constexpr const char* CFG_FILE = "KE-MIR.INI";
constexpr const char* CFG_SECTION_USER = "User";
constexpr const char* CFG_SECTION_SYSTEM = "System";
constexpr const char* CFG_SECTION_ANALYSIS = "Analyse";
// The text form of a trigger sequence is read into this many bytes: 48 pairs and their
// separators, the last separator left off.
constexpr int CFG_SEQUENCE_TEXT_SIZE = 144;

void CfgLoad();
void CfgSave();

// Read at start-up, never written.
struct CfgStartup {
  int useXkbd = 1;   // "UseXKBD": 1 enhanced-keyboard services when present
  int kbd = 49;      // "KBD": 49 German, 1 US, 33 French tables; others: the built-in tables
  int vioCols = 80;  // "VioCols"
  int vioRows = 25;  // "VioRows"
  std::string com1 = "/dev/ttyS0";  // "COM1": device of COM1
  std::string com2 = "/dev/ttyS1";  // "COM2": device of COM2
  std::string prn = "lp";           // "PRN": printer command line, split at blanks
  std::string link;                 // "LINK": the application's port with --tap; "" default
  bool keepDrivers = false;         // "DRIVER": "keep" leaves the devices' driver settings alone
  std::string record;               // "RECORD": the journal's directory ("-": standard
                                    // output); "" no journal unless --record names one
};
CfgStartup CfgLoadStartup();

// The text form "1B 41 0D": two hexadecimal digits and one separator per byte.
void CfgParseSequence(const char* text, TrgSequence* sequence);
// The written form: "%02X " per byte; out holds 3 * TRG_SEQUENCE_MAX + 1 bytes.
void CfgFormatSequence(const TrgSequence& sequence, char* out);
