// Journal files on disk: telling one from a capture file by its first bytes, and reading one
// through a JnlReader in pieces, so that a file of any size takes a reader's memory only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pcapng/journal_reader.h"

// True when the file begins as a pcapng section header does (0A 0D 0D 0A).
bool JnlFileIsJournal(const char* path);

struct JnlFileResult {
  int sysError = 0;                 // errno of an open or read failure
  std::string problem;              // the reader's: "" after a clean end
  bool stopped = false;             // take asked to stop
  std::vector<JnlSkipped> skipped;  // what the reader passed over
};

// Gives each item of the file to take, which returns false to stop.
JnlFileResult JnlReadFile(const char* path, const std::function<bool(const JnlItem&)>& take);
// The same a batch at a time (a mark, or a stretch of events: JnlReader::NextBatch), which
// costs a call per batch instead of one per event.
JnlFileResult JnlReadFileBatches(const char* path,
                                 const std::function<bool(const JnlBatch&)>& take);
