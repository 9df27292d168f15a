// JnlRecorder: the journal as the program runs it, beside the store: the sink on the board,
// the writer and closer threads, the directory, the seam for the logic's marks. The order of
// use follows the machine's:
//
//   JnlRecorder r;
//   r.Prepare(board, config, &error);  // before board.Start(): directory, repairs, sink, seam
//   board.Start(); ... the UARTs get their line (SerSaveUarts, SerProgramUarts) ...
//   r.Start(&error);                   // the epoch, the first file, the threads
//   ... r.Totals(), r.Failing(now) for the status ...
//   board.Shutdown(); r.Stop();        // every delivered event written, the last file done
//
// The directory is held from Prepare to the end: a second recorder on it is refused.
//
// Events delivered between the board's start and r.Start() wait in the sink's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/journal/journal_config.h"
#include "platform/linux/journal/journal_writer.h"

class LinuxBoard;
class JnlDir;
struct JnlRepaired;
class JnlCloser;
class JnlOutput;

class JnlRecorder {
 public:
  JnlRecorder();
  ~JnlRecorder();
  JnlRecorder(const JnlRecorder&) = delete;
  JnlRecorder& operator=(const JnlRecorder&) = delete;

  // False with *error ("cannot use DIR: ..."). Files a killed run left are repaired and told
  // on standard error.
  bool Prepare(LinuxBoard& board, const JnlConfig& config, std::string* error);
  bool Start(std::string* error);
  void Stop();

  bool Prepared() const { return sink_ != nullptr; }
  bool Running() const { return writer_ != nullptr; }
  JnlTotals Totals() const;
  // Complete files (renamed) so far, those repaired at the start among them, and their bytes.
  uint64_t FilesDone() const;
  uint64_t BytesDone() const;
  // Where the journal goes: the directory, or "standard output"; the first file's name.
  std::string Where() const;
  const std::string& FirstFile() const { return firstFile_; }
  // Writing has stopped (a gap, a stream that ended), or the journal lost events within
  // the last five seconds: the status line shows it failing. Main thread.
  bool Failing(uint64_t nowNs);
  const JnlConfig& Config() const { return config_; }
  // CPU time of the writer's and the closer's threads so far.
  uint64_t ThreadsCpuNs();
  // The sink, for benchmarks that feed it as delivery does (CPU lock held).
  JnlSink* Sink() { return sink_.get(); }

 private:
  class BoardHost;
  void Tell(const std::string& text) const;
  void TellRepaired(const JnlRepaired& r);

  JnlConfig config_;
  LinuxBoard* board_ = nullptr;
  std::unique_ptr<JnlDir> dir_;
  std::unique_ptr<JnlCloser> closer_;
  std::unique_ptr<JnlOutput> output_;
  std::unique_ptr<JnlSink> sink_;
  std::unique_ptr<BoardHost> host_;
  std::unique_ptr<JnlWriter> writer_;
  std::string firstFile_;
  uint64_t dropsSeen_ = 0, dropsSeenNs_ = 0;
};
