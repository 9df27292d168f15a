// Where the journal writer's blocks go: rotating files in a directory, or one stream on
// standard output. Every write takes whole blocks; the output owns what it holds (whether
// it writes, its bytes), and what it reports as written is always whole blocks: a file that
// fails half-way is cut back to its last whole block, and a stream finishes a block it began
// (it waits for room, as a reader a moment behind makes it), so that only a stream whose
// reader has gone ends, and its loss is counted from a block's start.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class JnlCloser;
class JnlDir;

class JnlOutput {
 public:
  virtual ~JnlOutput() = default;
  // A new file begun at UTC utcNs (the stream: its start): 0 or an errno value.
  virtual int Begin(uint64_t utcNs) = 0;
  // Writes whole blocks: 0 or an errno value; *written is what the output holds of them, in
  // whole blocks.
  virtual int Write(std::span<const uint8_t> blocks, size_t* written) = 0;
  // The file is complete (or cut back after a failure): it is finished, then renamed.
  virtual void End() = 0;
  // Room to go on: false below the minimum of free space (resume: with a margin above it,
  // so that writing does not stop and start at its edge).
  virtual bool Room(bool resume) = 0;
  virtual bool Rotates() const = 0;
  virtual std::string Name() const = 0;   // of the file being written, as it is now
  virtual std::string Where() const = 0;  // the directory, or "standard output"
  // A write that waits for room gives up a while after stopFd is readable (the run ends).
  virtual void StopWaitingOn(int stopFd) { (void)stopFd; }

  bool Writing() const { return writing_; }
  uint64_t Bytes() const { return bytes_; }  // of the file being written (whole blocks)

 protected:
  bool writing_ = false;
  uint64_t bytes_ = 0;
};

// Files "ke-mir_NNNNN_YYYYmmddHHMMSS.pcapng.part" in the directory, numbered on from
// firstNumber, each locked while it is written, finished by the closer.
class JnlFileOutput final : public JnlOutput {
 public:
  JnlFileOutput(const JnlDir& dir, JnlCloser& closer, uint64_t firstNumber, int64_t minFreeBytes)
      : dir_(dir), closer_(closer), number_(firstNumber), minFree_(minFreeBytes) {}
  ~JnlFileOutput() override;

  int Begin(uint64_t utcNs) override;
  int Write(std::span<const uint8_t> blocks, size_t* written) override;
  void End() override;
  bool Room(bool resume) override;
  bool Rotates() const override { return true; }
  std::string Name() const override { return part_; }
  std::string Where() const override;

 private:
  const JnlDir& dir_;
  JnlCloser& closer_;
  uint64_t number_;
  int64_t minFree_;
  int fd_ = -1;
  std::string part_, final_;
};

// Standard output: one section for the whole run, no rotation. A full pipe (a non-blocking
// one too) is waited for; a write that fails otherwise (the reader has gone) ends it.
class JnlStreamOutput final : public JnlOutput {
 public:
  explicit JnlStreamOutput(int fd) : fd_(fd) { writing_ = true; }
  int Begin(uint64_t) override { return writing_ ? 0 : EPIPE; }
  int Write(std::span<const uint8_t> blocks, size_t* written) override;
  void End() override {}
  bool Room(bool) override { return true; }
  bool Rotates() const override { return false; }
  std::string Name() const override { return "standard output"; }
  std::string Where() const override { return "standard output"; }
  void StopWaitingOn(int stopFd) override { stopFd_ = stopFd; }

 private:
  int AwaitRoom(int64_t* deadlineMs);

  int fd_;
  int stopFd_ = -1;
};

// Line events in the enhanced packets of whole blocks, per port (index 0 COM1), and the
// machine time (UTC less epochNs) of the first of each port's, for a count of events lost
// with them.
struct JnlBlockEvents {
  uint64_t count[2] = {0, 0};
  uint64_t firstNs[2] = {UINT64_MAX, UINT64_MAX};
};
JnlBlockEvents JnlCountBlockEvents(std::span<const uint8_t> blocks, uint64_t epochNs);
