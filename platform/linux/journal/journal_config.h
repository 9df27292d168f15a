// What the journal is told at start-up (the command line and the settings file, through
// app/): where it writes, when it rotates, how it frames messages, and the names for the
// section header. Plus the small rule that turns a UART's registers into the framer's line.
#pragma once

#include <cstdint>
#include <string>

#include "pcapng/journal_types.h"
#include "platform/linux/journal/journal_ring.h"

constexpr const char* JNL_TO_STDOUT = "-";
// Free space kept on the journal's file system unless told otherwise: the larger of 1 % of
// it and 64 MB.
constexpr uint64_t JNL_MIN_FREE_BYTES = 64000000;
constexpr uint64_t JNL_MIN_FREE_PER_MILLE = 10;
// The smallest size a file is rotated at (0.01 MB): a section's header and interfaces take
// some 300 bytes, and a file per packet helps nobody.
constexpr uint64_t JNL_MIN_FILE_BYTES = 10000;

struct JnlConfig {
  std::string dir;  // the directory of the files, or JNL_TO_STDOUT
  JnlRotation rotation;
  uint64_t keepFiles = 0;     // the ring: the newest N files of ours stay (0: all)
  std::string doneCommand;    // run on every complete file, its path the last argument
  int64_t minFreeBytes = -1;  // -1: the default above
  JnlGap gap;
  uint32_t frameMax = JNL_MAX_PACKET_DEFAULT;
  bool tellOnStderr = false;  // no screen: rotations and failures told on standard error
  JnlSession session;         // version, system, host; each port's device and role
  bool ToStdout() const { return dir == JNL_TO_STDOUT; }
};

// "1 event", "12 events": a count and what it counts, for the lines told.
std::string JnlCountText(uint64_t n, const char* what);

// A UART's line: the rate 115200 / divisor, LCR's character size, stop bits and parity
// (none, odd, even, and stick parity as mark or space).
JnlLine JnlLineOfUart(uint16_t divisor, uint8_t lcr);
