// The journal of the real binary without a screen: the demo's bytes on disk per byte on the
// line and a long run with rotation for memory, files and drops (the pipe's latency:
// journal_bench_pipe.cpp).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "journal_bench.h"

namespace {

constexpr uint64_t kMs = 1000000u;

std::string Fmt(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

}  // namespace

const char* BenchBinary(const char* set) {
  static const char* bin = KE_MIR_BIN;
  if (set) bin = set;
  return bin;
}

Monitor::Monitor(const std::string& dir, const std::vector<std::string>& args, int out)
    : err_(dir + "/stderr.txt") {
  std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\nBaudrate=8\r\n";
  const char* bin = BenchBinary();
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(e, 2);
    setenv("KE_MIR", dir.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(bin)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin, argv.data());
    _exit(127);
  }
  for (int i = 0; i < 500 && Stderr().find("recording ") == std::string::npos; ++i) usleep(10000);
}

std::string Monitor::Stderr() const {
  std::ifstream in(err_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t Monitor::Events() {
  kill(pid_, SIGUSR1);
  for (int i = 0; i < 200 && Stderr().find("ke-mir: journal: ") == std::string::npos; ++i)
    usleep(10000);
  uint64_t n = 0;
  std::istringstream in(Stderr());
  for (std::string l; std::getline(in, l);)
    if (l.rfind("ke-mir: COM", 0) == 0) n += std::strtoull(l.c_str() + 14, nullptr, 10);
  return n;
}

void Monitor::End() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

uint64_t Rss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::strtoull(l.c_str() + 6, nullptr, 10);
  return 0;
}

size_t Fds(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

void BenchDemo(double seconds, std::vector<BenchRow>* rows) {
  BenchDir dir(false);
  std::string rec = dir.Path() + "/rec";
  Monitor m(dir.Path(), {"--demo", "--no-screen", "--record", rec});
  usleep(static_cast<useconds_t>(seconds * 1e6));
  uint64_t events = m.Events();
  m.End();
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(rec)) bytes += e.file_size();
  rows->push_back({"bytes on disk per byte on the line, the demo's Modbus RTU at 115200 Bd",
                   Fmt("%.2f", static_cast<double>(bytes) / static_cast<double>(events)) + " (" +
                       std::to_string(events) + " bytes in " + Fmt("%.0f s)", seconds),
                   ""});
}

// Both ports at 115200 Bd (what is due written every 10 ms) for seconds, a new file every 10 s.
void BenchSoak(double seconds, std::vector<BenchRow>* rows) {
  BenchDir dir(false);
  BenchPty p1, p2;
  std::string rec = dir.Path() + "/rec";
  Monitor m(dir.Path(), {"--com1", p1.path, "--com2", p2.path, "--no-screen", "--record", rec,
                         "--record-time", "10"});
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    uint8_t buf[256];
    for (int i = 0; i < 256; ++i) buf[i] = static_cast<uint8_t>(i);
    uint64_t start = BenchMonoNs(), sent = 0;
    for (uint64_t tick = 1; !stop; ++tick) {
      BenchSleepUntil(start + tick * 10 * kMs);
      uint64_t due = tick * 115;
      for (const BenchPty* p : {&p1, &p2}) {
        ssize_t w = write(p->master, buf, due - sent);
        (void)w;
      }
      sent = due;
    }
  });
  uint64_t first = 0, minute = 0, most = 0, last = 0;
  size_t fds0 = Fds(m.Pid()), fdsMost = 0;
  uint64_t t0 = BenchMonoNs();
  for (int s = 10; s <= static_cast<int>(seconds); s += 10) {
    BenchSleepUntil(t0 + static_cast<uint64_t>(s) * 1000 * kMs);
    last = Rss(m.Pid());
    if (!first) first = last;
    if (s == 60) minute = last;  // the journal's queue has been round once by then
    most = std::max(most, last);
    fdsMost = std::max(fdsMost, Fds(m.Pid()));
  }
  stop = true;
  feeder.join();
  uint64_t events = m.Events();
  std::string told = m.Stderr();
  m.End();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(rec)) files += e.is_regular_file();
  rows->push_back({"resident memory at 10 s / 60 s / at the end / max (" + Fmt("%.0f s", seconds) +
                       ", a file every 10 s)",
                   std::to_string(first) + " / " + std::to_string(minute) + " / " +
                       std::to_string(last) + " / " + std::to_string(most) + " kB",
                   "flat"});
  rows->push_back(
      {"open files at the start / max, journal files written",
       std::to_string(fds0) + " / " + std::to_string(fdsMost) + ", " + std::to_string(files),
       "no growth"});
  size_t dropped = told.find(" 0 events dropped") != std::string::npos ? 0 : 1;
  rows->push_back({"events recorded, journal drops",
                   std::to_string(events) + ", " + (dropped ? "some (see stderr)" : "none"),
                   "none"});
}
