// What the end-to-end benchmark, the soak run and the reliability tests share: the monitor
// started in tmux on two pseudo-terminals with a settings directory of its own, streams of
// bytes that can be regenerated from any position, capture files read back, and the figures
// of a process read from /proc.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

namespace e2e {

inline uint64_t MonoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

inline uint64_t RealNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

inline void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A byte stream that can be regenerated at any position: the tail a capture holds is
// compared with the tail of what was sent without keeping gigabytes of it.
struct Stream {
  uint64_t seed = 1;
  // A counting stream (byte i = i mod 256) instead: where a capture holds only fragments,
  // each byte still tells its position modulo 256 (see LossLowerBound).
  bool counting = false;
  static uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint8_t At(uint64_t i) const {
    if (counting) return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(Mix(seed * 0x100000001B3ull + (i >> 3)) >> ((i & 7) * 8));
  }
  void Fill(uint64_t from, uint8_t* out, size_t n) const {
    for (size_t k = 0; k < n; ++k) out[k] = At(from + k);
  }
};

// What /proc tells about a process: CPU seconds of all its threads, resident memory (now and
// its peak), open file descriptors.
struct ProcFigures {
  bool ok = false;
  double cpuSeconds = 0;
  long rssKb = 0;
  long hwmKb = 0;
  int fds = 0;
};

inline ProcFigures ReadProc(pid_t pid) {
  ProcFigures f;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return f;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  f.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      f.rssKb = std::atol(line.c_str() + 6);
    else if (line.rfind("VmHWM:", 0) == 0)
      f.hwmKb = std::atol(line.c_str() + 6);
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++f.fds;
    closedir(d);
  }
  f.ok = true;
  return f;
}

// One thread of a process as /proc tells it: how often it left the CPU (voluntarily or not:
// each time it runs again is a wake-up) and its time on the CPU in ns (schedstat, which
// counts in ns where stat counts in clock ticks; 0 where the kernel has none).
struct ThreadFigures {
  uint64_t switches = 0;
  uint64_t runNs = 0;
};

// The threads of a process by name (/proc/<pid>/task/<tid>/comm); threads of one name summed.
inline std::map<std::string, ThreadFigures> ReadThreads(pid_t pid) {
  std::map<std::string, ThreadFigures> out;
  std::string task = "/proc/" + std::to_string(pid) + "/task/";
  DIR* d = opendir(task.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string dir = task + e->d_name + "/";
    std::string name;
    std::getline(std::ifstream(dir + "comm"), name);
    ThreadFigures& t = out[name];
    std::ifstream status(dir + "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    unsigned long long run = 0;
    std::ifstream(dir + "schedstat") >> run;
    t.runNs += run;
  }
  closedir(d);
  return out;
}

// Time on the CPU of all of a process's threads in ns; 0 where schedstat is missing.
inline uint64_t RunNs(pid_t pid) {
  uint64_t sum = 0;
  for (const auto& [name, t] : ReadThreads(pid)) sum += t.runNs;
  return sum;
}

// Bytes waiting in a tty's input queue (the slave side of a pseudo-terminal pair).
inline int Pending(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until both ttys are drained and the process has stopped using CPU (what it read is
// through its queues); false on timeout.
inline bool WaitQuiet(pid_t pid, int fd1, int fd2, int timeoutMs = 60000) {
  uint64_t end = MonoNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
  double last = ReadProc(pid).cpuSeconds;
  int calm = 0;
  while (MonoNs() < end) {
    SleepMs(100);
    double now = ReadProc(pid).cpuSeconds;
    bool drained = Pending(fd1) == 0 && Pending(fd2) == 0;
    calm = drained && now - last < 0.015 ? calm + 1 : 0;
    last = now;
    if (calm >= 3) return true;
  }
  return false;
}

// When a process finished the work it was given: the end of the last 2 ms sample in which
// its threads ran for more than a third of it, once both ttys are empty and 300 ms have gone
// by without such a sample. Sharper than WaitQuiet, which sees CPU time only in clock ticks.
// 0 on timeout; without schedstat, WaitQuiet's end.
inline uint64_t BusyUntil(pid_t pid, int fd1, int fd2, int timeoutMs = 120000) {
  uint64_t last = MonoNs(), end = last + static_cast<uint64_t>(timeoutMs) * 1000000u;
  uint64_t run = RunNs(pid);
  if (run == 0) return WaitQuiet(pid, fd1, fd2, timeoutMs) ? MonoNs() : 0;
  uint64_t busy = last;
  while (last < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(2000));
    uint64_t now = MonoNs(), r = RunNs(pid);
    if (r > run && (r - run) * 3 > now - last) busy = now;
    run = r;
    last = now;
    if (now - busy > 300000000u && Pending(fd1) == 0 && Pending(fd2) == 0) return busy;
  }
  return 0;
}

// One capture record as the file holds it.
struct CapRecord {
  uint8_t data;
  uint16_t flags;
  uint16_t timer;
  int Port() const { return (flags & 0x4000) ? 2 : 1; }
};

// Reads a capture file: a 4-byte count, then 5-byte records. False when unreadable or short.
inline bool ReadCaptureFile(const std::string& path, std::vector<CapRecord>* out) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4];
  if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
  uint32_t count = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
  out->clear();
  out->reserve(count);
  unsigned char rec[5];
  for (uint32_t i = 0; i < count; ++i) {
    if (!in.read(reinterpret_cast<char*>(rec), 5)) return false;
    out->push_back({rec[0], static_cast<uint16_t>(rec[1] | rec[2] << 8),
                    static_cast<uint16_t>(rec[3] | rec[4] << 8)});
  }
  return true;
}

// Writes all of bytes (blocking); false when the fd fails.
inline bool WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Bytes of one port in a capture, in order.
inline std::string PortBytes(const std::vector<CapRecord>& cap, int port) {
  std::string s;
  for (const CapRecord& r : cap)
    if (r.Port() == port) s.push_back(static_cast<char>(r.data));
  return s;
}

// "" when equal, else where two byte strings part (their lengths and the first difference).
inline std::string Diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::string around;
  for (size_t k = i; k < got.size() && k < i + 24; ++k) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(got[k]));
    around += hex;
  }
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(i) + ": " + around;
}

// Where one port's recorded bytes sit in its sent stream. The store keeps the newest part:
// its first bytes are found by searching back from the end, and every byte sent from there
// on that the capture does not hold is missing (lost on the way). skipped: recorded bytes
// before the first run that could be placed (none, unless a loss cut the first run short).
struct Alignment {
  bool found = false;
  uint64_t first = 0;    // stream position of the first placed byte
  uint64_t missing = 0;  // sent from there on, not in the capture
  size_t skipped = 0;
};

inline Alignment Align(const std::vector<uint8_t>& r, const Stream& s, uint64_t sent) {
  constexpr size_t kWindow = 8;  // a chance match of 8 random bytes never happens
  Alignment a;
  size_t n = r.size();
  for (size_t k = 0; k + kWindow <= n && k < 64 && !a.found; ++k) {
    uint64_t q = sent - std::min<uint64_t>(n - k, sent);
    for (;; --q) {
      bool match = q + kWindow <= sent;
      for (size_t i = 0; match && i < kWindow; ++i) match = s.At(q + i) == r[k + i];
      if (match) {
        a.found = true;
        a.first = q;
        a.skipped = k;
        a.missing = (sent - q) - (n - k);
        break;
      }
      if (q == 0) break;
    }
  }
  return a;
}

// Events missing between the captured bytes of one port of a counting stream: each step
// from one byte to the next should be +1 modulo 256, and what it skips was lost (a lower
// bound: a gap of a multiple of 256 looks like none).
inline uint64_t LossLowerBound(const std::vector<uint8_t>& r) {
  uint64_t lost = 0;
  for (size_t k = 1; k < r.size(); ++k) lost += static_cast<uint8_t>(r[k] - r[k - 1] - 1);
  return lost;
}

// Timer clocks (1,193,182 Hz) between record n-1 and record n.
inline uint32_t ElapsedClocks(const std::vector<CapRecord>& r, size_t n) {
  return (r[n].flags & 0x3FFFu) * 65536u + r[n - 1].timer - r[n].timer;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string MakeTempDir(const char* stem) {
  std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The monitor in tmux on two pseudo-terminals (COM1, COM2), its settings file in a
// directory of its own (KE_MIR, XDG_CONFIG_HOME and HOME point there).
// F2, the file name, Enter in the monitor's save prompt; waits until the window is gone, which
// is when the capture file is complete. listing: the name typed (the capture file is the same
// name with ".KMR").
inline bool SaveAs(TmuxSession& tmux, const std::string& listing, int timeoutMs = 30000) {
  tmux.SendKeys({"F2"});
  if (!tmux.WaitFor("Speichern unter")) return false;
  // The field holds the last name: take it away first, in one command.
  std::vector<std::string> erase = {"send-keys", "-t", "e2e", "End"};
  erase.insert(erase.end(), 270, "BSpace");
  tmux.Tmux(erase);
  tmux.SendText(listing);
  if (!tmux.WaitFor(listing.substr(listing.find_last_of('/') + 1))) return false;
  tmux.SendKeys({"Enter"});
  return tmux.WaitFor("Speichern unter", timeoutMs, false);
}

class Monitor {
 public:
  PtyPair com[2];
  std::string dir;
  std::unique_ptr<TmuxSession> tmux;
  pid_t pid = -1;
  bool keep = false;              // leave the directory for a look afterwards
  std::vector<std::string> args;  // more for the program's command line (--record DIR)

  // device1/device2: paths to open instead of the pty slaves ("" for the slave itself).
  bool Start(const std::string& userSettings, const std::string& device1 = "",
             const std::string& device2 = "") {
    if (!com[0].Open() || !com[1].Open()) return false;
    dir = MakeTempDir("ke-mir-run");
    if (dir.empty()) return false;
    if (!userSettings.empty()) {
      std::ofstream ini(dir + "/KE-MIR.INI", std::ios::binary);
      ini << "[User]\r\n" << userSettings;
    }
    tmux = std::make_unique<TmuxSession>(80, 25);
    std::string d1 = device1.empty() ? com[0].slaveName : device1;
    std::string d2 = device2.empty() ? com[1].slaveName : device2;
    // KE_MIR_BINARY: another build of the program (a long run on a copy of its own).
    const char* bin = std::getenv("KE_MIR_BINARY");
    std::vector<std::string> argv = {bin && *bin ? bin : KE_MIR_BIN, "--com1", d1, "--com2", d2};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!tmux->Start(argv, {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}))
      return false;
    if (!tmux->WaitFor("KB Speicher", 10000)) return false;
    pid = tmux->Pid();
    return pid > 0;
  }

  std::string Row(int row) const { return tmux->Lines()[static_cast<size_t>(row)]; }

  // Columns 59 to 63 of the status line: blank, or a lost count, or the failed ports.
  std::string AlarmField() const {
    std::string row = Row(24);
    // Characters, not bytes: the status text holds "ü" before these columns.
    std::string out;
    int col = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      bool lead = (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
      if (lead) ++col;
      if (col - 1 >= 59 && col - 1 <= 63) out.push_back(row[i]);
    }
    return out;
  }

  // F2, the file name, Enter; waits until the capture file is complete (SaveAs).
  bool Save(const std::string& listing, int timeoutMs = 30000) {
    return SaveAs(*tmux, listing, timeoutMs);
  }

  bool End(int timeoutMs = 10000) {
    tmux->SendKeys({"M-F4"});
    return WaitEnded(timeoutMs);
  }

  // Now and then the tmux server leaves an ended pane's process unreaped (a zombie, its
  // exit status unknown) until another SIGCHLD comes: give it one.
  bool WaitEnded(int timeoutMs) {
    if (tmux->WaitDead(timeoutMs / 2)) return true;
    pid_t server = std::atoi(tmux->Format("pid").c_str());
    if (server > 0) kill(server, SIGCHLD);
    return tmux->WaitDead(timeoutMs / 2);
  }

  bool WaitQuietly() { return WaitQuiet(pid, com[0].slave, com[1].slave); }

  bool Alive() const { return pid > 0 && kill(pid, 0) == 0 && tmux && !tmux->Dead(); }

  ~Monitor() {
    // A run that failed half-way leaves the monitor running: end it, so that its exit writes
    // the settings into this run's directory and nowhere else.
    if (tmux && pid > 0 && tmux->Format("pane_dead") != "1") {
      kill(pid, SIGTERM);
      for (int i = 0; i < 250 && tmux->Format("pane_dead") != "1"; ++i) usleep(20000);
    }
    tmux.reset();
    if (!dir.empty() && !keep) RunCapture({"rm", "-rf", dir});
    if (keep) std::fprintf(stderr, "kept %s\n", dir.c_str());
  }
};

// A table of figures as the benchmarks print it: figure, KE-MIR, the peer, the target; and,
// where a run has one, the floor (what the least program doing the same job costs).
struct Row {
  std::string figure, monitor, peer, target;
  std::string floor = "";
};

inline std::string Fmt(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}
inline std::string Num(uint64_t v) {
  return std::to_string(v);
}

// hFloor: the floor's column, between the peer and the target (nullptr: none).
inline void PrintTable(const std::vector<Row>& rows, const char* h1, const char* h2, const char* h3,
                       const char* h4, const char* hFloor = nullptr) {
  auto cells = [&](const Row& r) {
    std::vector<std::string> c = {r.figure, r.monitor, r.peer};
    if (hFloor) c.push_back(r.floor);
    c.push_back(r.target);
    return c;
  };
  Row head{h1, h2, h3, h4, hFloor ? hFloor : ""};
  std::vector<size_t> w;
  for (const std::string& c : cells(head)) w.push_back(c.size());
  for (const Row& r : rows) {
    std::vector<std::string> c = cells(r);
    for (size_t i = 0; i < c.size(); ++i) w[i] = std::max(w[i], c[i].size());
  }
  // The figure and the target are text, left-aligned; the figures between them numbers.
  auto line = [&](const Row& r) {
    std::vector<std::string> c = cells(r);
    for (size_t i = 0; i < c.size(); ++i) {
      bool text = i == 0 || i + 1 == c.size();
      std::printf(text ? "| %-*s " : "| %*s ", static_cast<int>(w[i]), c[i].c_str());
    }
    std::printf("|\n");
  };
  line(head);
  for (size_t i = 0; i < w.size(); ++i) {
    bool text = i == 0 || i + 1 == w.size();
    std::printf("|%s%s", std::string(w[i] + (text ? 2 : 1), '-').c_str(), text ? "" : ":");
  }
  std::printf("|\n");
  for (const Row& r : rows) line(r);
  std::fflush(stdout);
}

// Percentile of a sample (nearest rank); 0 for an empty one.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  if (k > 0) --k;
  return v[std::min(k, v.size() - 1)];
}

}  // namespace e2e
