// --notes PATH: notes for the journal as lines written into a FIFO while the monitor runs
// without a screen (mkfifo PATH; echo "valve opens" > PATH).
//
// Principles of operation:
// - Only a FIFO of the user's own that not everyone may write is taken: anything else is
//   refused before it is opened (opening a tty would raise its lines), and what was opened
//   is looked at again. Whoever can write it can put text into the record.
// - It is opened for reading without waiting, so the run never waits for a writer. Once its
//   last writer has closed it, it is opened anew before the old one is closed (a FIFO whose
//   writers have gone stays readable at its end and would wake every wait; and a writer
//   never finds it without a reader meanwhile).
// - One note a line (LF, a CR before it being part of the line's end), stamped when its line
//   is complete; an empty line is none. What a writer left without a line end is a note once
//   the FIFO is found without a writer (a writer that comes before that goes on with the
//   line: a pipe cannot tell its writers apart), and at the end of the run. A line longer
//   than a note may be (NOTE_MAX_BYTES) is taken as several.
// - A note goes in as written (core/note_text.h): bytes that are no UTF-8 as U+FFFD, and
//   told; a note the journal cannot take is told with its text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class AppNoteFifo {
 public:
  using Tell = std::function<void(const std::string& line)>;
  explicit AppNoteFifo(Tell tell) : tell_(std::move(tell)) {}
  ~AppNoteFifo();
  AppNoteFifo(const AppNoteFifo&) = delete;
  AppNoteFifo& operator=(const AppNoteFifo&) = delete;

  // "" once open, else why PATH cannot be used ("--notes PATH: not a FIFO ...").
  std::string Open(const std::string& path);
  // To wait on for lines (-1: not open).
  int Fd() const { return fd_; }
  // Takes what has come: each complete line a note.
  void Look();
  // At the end: what has come, a line begun included.
  void Finish();
  uint64_t NotesTaken() const { return taken_; }

 private:
  void Reopen();
  void Line(std::string text);
  void Put(const std::string& text);

  Tell tell_;
  std::string path_;
  int fd_ = -1;
  std::string pending_;  // the line begun
  bool longTold_ = false;
  uint64_t taken_ = 0;
};
