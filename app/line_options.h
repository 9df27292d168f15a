// The line of both ports from the command line (--baud, --data-bits, --parity, --stop-bits):
// each option sets its field of the interface settings after the settings file is read, as
// the interface dialog would, so the UARTs, the devices, the demo and the journal all get
// that line. With the screen the settings file keeps it at exit, as it keeps a dialog's.
// Only the rates the settings can hold are taken (the divisors 384 >> 0..7, and 1).
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct AppLineOptions {
  int baudIndex = -1;  // -1: not given
  int dataBitsIndex = -1;
  int parityIndex = -1;
  int stopBitsIndex = -1;
};

// The rates of the settings' baud indexes, index 0 first.
std::span<const uint32_t> AppLineRates();
// The words of the parity indexes: "odd", "even", "none".
std::span<const char* const> AppParityWords();

// a is an option, value the argument after it (nullptr at the end). -1: not a line option;
// 0: taken, with its value; 1: a bad value, told in *problem.
int AppParseLineOption(const char* a, const char* value, AppLineOptions* options,
                       std::string* problem);
// The options given, into cfgSettings (after CfgLoad).
void AppApplyLineOptions(const AppLineOptions& options);
