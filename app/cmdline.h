// The Linux command line:
//   ke-mir [--com1 DEVICE] [--com2 DEVICE] [--demo] [--help] [--version]
//          [--dump FILE | --listing FILE] [--time-base N]
#pragma once

#include <cstdio>
#include <string>

struct AppOptions {
  std::string com1;  // empty: from the settings file, else /dev/ttyS0
  std::string com2;
  bool demo = false;
  std::string dumpFile;
  std::string listingFile;
  int timeBase = -1;  // -1: the setting "Zeitbasis"
};

// Parses argv into *options. Returns -1 to go on, or the exit code when the program is done
// (0 after --help or --version, printed to out; 2 after a usage error, printed to err).
int AppParseCommandLine(int argc, char** argv, AppOptions* options, FILE* out, FILE* err);
