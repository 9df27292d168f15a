// The Linux command line:
//   ke-mir [--com1 DEVICE] [--com2 DEVICE] [--demo] [--keep-driver-settings] [--help]
//          [--version]
//          [--tap DEVICE [--link PATH]]
//          [--record DIR|- [--record-size MB] [--record-time SECONDS]
//           [--record-interval SECONDS] [--record-files N] [--record-done CMD]
//           [--record-min-free MB] [--frame-gap N|Nus] [--frame-max BYTES]
//           [--no-screen [--notes FIFO]]]
//          [--dump FILE... [--time-base N] | --listing FILE | --export FILE OUT]
//          [--baud RATE] [--data-bits N] [--parity PARITY] [--stop-bits N]  (app/line_options.h)
//          [--extcap-install | Wireshark's extcap calls]                     (app/extcap.h)
//          [--messages [--protocol NAME] [--frame-gap N|Nus] [--master 1|2] FILE|DIR...]
//          [--stats FILE|DIR...]
// --tap stands for both ports, so it excludes --com1, --com2 and --demo. --dump takes the
// arguments after it up to the next option; --messages and --stats take every argument that
// is no option's, wherever it stands. Which journal options go together is checked
// once the settings file's RECORD is known (app/recording.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/extcap_options.h"
#include "app/line_options.h"

struct AppOptions {
  std::string com1;  // empty: from the settings file, else /dev/ttyS0
  std::string com2;
  bool demo = false;
  std::string tapDevice;     // tap mode: the device the application's port stands for
  std::string linkPath;      // empty: from the settings file, else a default (tap_link.h)
  bool keepDrivers = false;  // leave the devices' driver settings alone (no low latency)
  std::vector<std::string> dumpFiles;
  std::string listingFile;
  std::string exportFrom, exportTo;  // --export: a capture file, the journal to write
  int timeBase = -1;                 // -1: the setting "Zeitbasis"
  // --messages, --stats: the files; the protocol's name (empty: the setting) and the
  // master's port (0: the setting).
  bool messages = false, stats = false;
  std::vector<std::string> files;
  std::string protocol;
  int master = 0;
  // The journal. record: a directory or "-" (standard output); empty: from the settings file.
  std::string record;
  uint64_t recordSizeBytes = 0, recordTimeS = 0, recordIntervalS = 0, recordFiles = 0;
  std::string recordDone;
  int64_t recordMinFreeBytes = -1;  // -1: the journal's default
  // --frame-gap: thousandths of a character time, or a fixed time in ns (-1: not given).
  int64_t frameGapMilliChars = -1, frameGapNs = -1;
  uint32_t frameMax = 0;  // 0: the framer's default
  bool noScreen = false;
  std::string notes;  // --notes: a FIFO whose lines are notes (without a screen)
  AppLineOptions line;
  AppExtcapOptions extcap;
};

// Parses argv into *options. Returns -1 to go on, or the exit code when the program is done
// (0 after --help or --version, printed to out; 2 after a usage error, printed to err).
int AppParseCommandLine(int argc, char** argv, AppOptions* options, FILE* out, FILE* err);

// The file commands (--dump, --listing, --export, --messages, --stats) with the settings file
// read first: their exit code, or -1 when the options name none.
int AppRunFileCommand(const AppOptions& options);
