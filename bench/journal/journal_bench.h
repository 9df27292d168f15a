// ke-bench-journal: the journal's figures. In process (journal_bench_inprocess.cpp): CPU at
// 2 x 115200 Bd with the journal and without in one run, the highest flood rate per port the
// writer keeps with no drops on tmpfs and on the disk, bytes on disk per byte of a flood.
// With the real binary (journal_bench_binary.cpp): the demo's bytes on disk per byte and
// (--soak) memory and files over a run with rotation; journal_bench_pipe.cpp: how soon after
// its frame gap a message is in the pipe, on a quiet line and under load.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"

struct BenchRow {
  std::string figure, value, target;
};

// A directory of the bench's own, removed at the end; on tmpfs when tmpfs is asked for (a
// tmpfs mounted for it as root, else /dev/shm).
class BenchDir {
 public:
  explicit BenchDir(bool tmpfs);
  ~BenchDir();
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Where() const { return where_; }
  uint64_t Bytes() const;  // of the files in it

 private:
  std::string path_, where_;
  bool mounted_ = false;
};

// The program the figures of the binary are taken of: the build's, or the one set (a build
// of another commit, for figures before and after a change).
const char* BenchBinary(const char* set = nullptr);

// The binary without a screen in a directory of its own (settings at 115200 Bd); its standard
// error in a file, its standard output where given. Started once it says what it records.
class Monitor {
 public:
  Monitor(const std::string& dir, const std::vector<std::string>& args, int out = -1);
  ~Monitor() { End(); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  pid_t Pid() const { return pid_; }
  std::string Stderr() const;
  // SIGUSR1's counts: the events recorded of both ports.
  uint64_t Events();
  void End();

 private:
  std::string err_;
  pid_t pid_ = -1;
};

// In process.
void BenchCpu(double seconds, std::vector<BenchRow>* rows);
void BenchFlood(double seconds, bool tmpfs, std::vector<BenchRow>* rows);
// With the binary.
void BenchDemo(double seconds, std::vector<BenchRow>* rows);
// quietSamples messages on a quiet line, then busySeconds of both ports busy beside hogs
// threads that spin (0: none).
void BenchPipe(int quietSamples, double busySeconds, int hogs, std::vector<BenchRow>* rows);
void BenchSoak(double seconds, std::vector<BenchRow>* rows);
