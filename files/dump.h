// Headless use for scripts: the events of capture files and journals as text lines (--dump)
// or a capture file's listing in the file form (--listing), on standard output. Both return
// the process exit code: 0, or 1 after a one-line message on standard error for a file that
// is missing, unreadable or malformed, or output that cannot be written; 2 for a time base
// outside 0..4.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pcapng/journal_merge.h"
#include "pcapng/journal_reader.h"  // JnlSkipped

// One line per event, fields separated by a tab: number, absolute seconds ("%.2f"),
// relative time in the unit of timeBase ("%u", or "overflow"), port digit, hex text (two
// digits, a control name such as "<CR >", or "BR"), unit name. timeBase -1 takes the
// setting.
int LstDumpMain(const char* path, int timeBase);

// The same for several files, each a capture file (.KMR) or a journal (pcapng, known by its
// first bytes), a directory standing for its *.pcapng files in name order. A journal's
// events give the lines the store would give them: journals that follow one another are
// one recording, numbered and timed on across files; a capture file starts afresh. A
// journal's marks are lines of their own, beginning with "#": "#", the absolute seconds,
// the port digit ("-" for both) and the mark's text. What a journal's reader passed over
// (well-formed, not understood) is told at the end of its recording, a "#" line per kind:
// "#", the seconds there, "-", "skipped <kind> (in <file>): <count>". A file that cannot be
// read is told and the others still dumped, a cut-short one with the events it holds; the
// exit code is then 1.
int LstDumpFilesMain(const std::vector<std::string>& paths, int timeBase);

int LstListingMain(const char* path);

// The store for one headless run: allocated here unless the program already has one.
class LstHeadlessStore {
 public:
  LstHeadlessStore();
  ~LstHeadlessStore();
  LstHeadlessStore(const LstHeadlessStore&) = delete;
  LstHeadlessStore& operator=(const LstHeadlessStore&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool owned_;
  bool ok_ = true;
};

// Loads a capture file into the store. Failed and CutShort come after a one-line message
// on standard error; a file cut short has its whole records in the store.
enum class LstLoad { Whole, CutShort, Failed };
LstLoad LstLoadCapture(const char* path);
// Whole only (a listing or an export is of the whole file): false after the message.
bool LstLoadForOutput(const char* path);

// The reading --dump does, for the other file commands (--messages, --stats):
// A directory's *.pcapng files in the order the journal wrote them (its names by number, so
// that 100000 comes after 99999; other names after them, by name); other paths as they are.
// False after a message for a directory that cannot be read or holds none.
bool LstExpandPath(const std::string& path, std::vector<std::string>* files);
// Each file that the paths name, expanded as above and in their order, given to visit (false:
// stop). False when a path could not be expanded (told; the others are still given).
bool LstEachFile(const std::vector<std::string>& paths,
                 const std::function<bool(const std::string&)>& visit);
// Gives each item of a journal file to take (false: stop); false after a message on
// standard error for a file that cannot be read or is damaged (what came before was given).
bool LstReadJournal(const std::string& path, const std::function<bool(const JnlItem&)>& take,
                    std::vector<JnlSkipped>* skipped = nullptr);
// The same a batch at a time (JnlReader::NextBatch).
bool LstReadJournalBatches(const std::string& path,
                           const std::function<bool(const JnlBatch&)>& take);
// Absolute seconds as --dump prints them ("%.2f"); a lower bound after a silence longer than
// a tick delta holds, given as such (">=").
std::string LstSecondsText(double seconds, bool atLeast);
