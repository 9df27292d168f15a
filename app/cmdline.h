// The Linux command line:
//   ke-mir [--com1 DEVICE] [--com2 DEVICE] [--demo] [--help] [--version]
//          [--tap DEVICE [--link PATH]] [--dump FILE | --listing FILE] [--time-base N]
// --tap stands for both ports, so it excludes --com1, --com2 and --demo.
#pragma once

#include <cstdio>
#include <string>

struct AppOptions {
  std::string com1;  // empty: from the settings file, else /dev/ttyS0
  std::string com2;
  bool demo = false;
  std::string tapDevice;  // tap mode: the device the application's port stands for
  std::string linkPath;   // empty: from the settings file, else a default (tap_link.h)
  std::string dumpFile;
  std::string listingFile;
  int timeBase = -1;  // -1: the setting "Zeitbasis"
};

// Parses argv into *options. Returns -1 to go on, or the exit code when the program is done
// (0 after --help or --version, printed to out; 2 after a usage error, printed to err).
int AppParseCommandLine(int argc, char** argv, AppOptions* options, FILE* out, FILE* err);
