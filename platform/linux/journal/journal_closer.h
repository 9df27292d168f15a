// JnlCloser: the journal's files, once written, completed on a thread of their own, so that
// the writer never waits for a sync: each is synced, renamed from its `.part` name (the
// directory synced after it, so that a power cut keeps the name) and closed, which lets its
// lock go; then the ring is thinned to the newest N files, and the command for complete files
// started with the file's path as its last argument (split at blanks, no shell). The
// commands run beside it; they are reaped as they end, and at the end waited for a while.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/journal/journal_dir.h"

class LnxThreadStarter;

// A line for the user (no screen: standard error), without "ke-mir: ".
using JnlTell = std::function<void(const std::string&)>;

struct JnlClosing {
  int fd = -1;  // -1: complete already (a file repaired at the start)
  std::string part, final;
  uint64_t bytes = 0;
};

class JnlCloser {
 public:
  JnlCloser(const JnlDir& dir, uint64_t keepFiles, std::string command, bool quiet, JnlTell tell)
      : dir_(dir),
        keep_(keepFiles),
        command_(std::move(command)),
        quiet_(quiet),
        tell_(std::move(tell)) {}
  ~JnlCloser();
  JnlCloser(const JnlCloser&) = delete;
  JnlCloser& operator=(const JnlCloser&) = delete;

  // 0 or the errno of the thread's start.
  int Start(LnxThreadStarter& starter);
  // Hands a file on (the closer owns its fd from now on).
  void Finish(JnlClosing file);
  // Everything handed on is done, then the commands still running are waited for up to
  // waitMs; those that run longer are left to themselves.
  void Stop(int waitMs);
  // Files complete so far, renamed, and their bytes.
  uint64_t Files() const;
  uint64_t Bytes() const;
  // CPU time of the thread so far (0 once it has ended).
  uint64_t CpuNs();

 private:
  void Loop();
  // A file handed on: synced and renamed, then counted, the ring thinned and the command run.
  void CompleteFile(JnlClosing& file);
  // False when it keeps its `.part` name (told why).
  bool SyncAndRename(JnlClosing& file);
  void Thin();
  void RunCommand(const std::string& path);
  void Reap();

  const JnlDir& dir_;
  const uint64_t keep_;
  const std::string command_;
  const bool quiet_;  // the commands' output to /dev/null (the screen is in use)
  JnlTell tell_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<JnlClosing> todo_;
  bool stop_ = false;
  bool busy_ = false;
  uint64_t files_ = 0, bytes_ = 0;
  std::vector<int> children_;  // the thread's own
  std::thread thread_;
};
