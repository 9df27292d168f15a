// Headless use of the analysis for scripts: the messages of capture files and journals, one
// a line (--messages), or their statistics (--stats), on standard output. Files are read as
// --dump reads them: a directory stands for its *.pcapng files in name order; journals that
// follow one another are one recording, a capture file is one of its own. The frame gap and
// the character times come from each journal's interfaces and line changes, for a capture
// file from the interface settings (the settings file's).
//
// A message's line, fields separated by a tab: number (from 0 in each recording); time (a
// journal's: UTC in ISO 8601 with microseconds; a capture file's: seconds since its first
// event as --dump prints them); port (1 or 2); the silence before it in microseconds, from the
// end of the last character before it to the start of its first ("-" for the first message,
// ">=" before a lower bound; for an answer its reply time); length; the bytes as hex pairs
// separated by blanks; the check ("ok", "bad" or "-"); the summary, then what pairing found:
// "; no answer", "; late", "; no request", "; broadcast". Bytes of a text outside ASCII are
// written as <XX>. Lines that are not messages begin with "#": a journal's marks and lost
// events ("#", time, port or "-", text) and what auto picked ("#", time, "-", "auto picked
// modbus-rtu").
//
// Both return the exit code: 0; 1 after a one-line message on standard error for a file that
// is missing, unreadable or malformed (the others are still read), or output that cannot be
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/analysis_settings.h"

// settings: the analysis settings with the command line's options over them; maxBytes: the
// longest message (0: the journal's default).
int LstMessagesMain(const std::vector<std::string>& paths, const CfgAnalysis& settings,
                    uint32_t maxBytes);
// Per figure one line: its name, then COM1's and COM2's value, separated by tabs.
int LstStatsMain(const std::vector<std::string>& paths, const CfgAnalysis& settings,
                 uint32_t maxBytes);
