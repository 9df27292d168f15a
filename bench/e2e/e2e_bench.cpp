// End-to-end figures of the monitor as a user runs it: the real binary in tmux, two
// pseudo-terminals as COM1 and COM2, fed from here. The same feeds are read by jpnevulator
// (a serial sniffer from the distribution) in the same run, for comparison. Prints one
// table, with the in-process Google Benchmark figures on top when their JSON is given.
//
//   ke-e2e-bench [--inprocess FILE.json] [--seconds 10] [--exchanges 2000] [--idle 30]
//                [--keys 20] [--line 15] [--backlog 10] [--only 1234567] [--no-peer]
//   ke-e2e-bench --soak SECONDS       one long paced run in follow mode, its own table
//
// Feeds (--only picks some): 1 the highest paced rate kept up with, then an unpaced flood;
// 2 paced and unpaced request/answer exchanges; 3 idle; 4 key to screen; 5 a backlog of
// minutes of both lines built while a dialog is open, then drained; 6 both lines at
// 115200 Bd, what is due written every millisecond; 7 the same written byte by byte at the
// character time. 6 and 7 also count the monitor's wake-ups and CPU per thread, and run the
// floor reader (ke-floor-reader: epoll and one read per wake-up, nothing else) on the same
// feed.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "floor.h"

namespace {

using namespace e2e;

constexpr double kClockHz = 1193182.0;
constexpr double kByteNs115200 = 10.0 * 1e9 / 115200.0;  // start, 8 data, stop bit
constexpr int kMessageBytes = 16;
// The store keeps its newest 64 KB of events whenever fewer than 8 KB are free.
const char* const kOverflowRule = "minimale Daten=8\r\nzurettende Daten=64\r\n";

// A screen field without its surrounding blanks.
std::string Trimmed(const std::string& s) {
  size_t from = s.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

struct Options {
  std::string inprocess;
  double seconds = 10;
  int exchanges = 2000;
  int idleSeconds = 30;
  int keys = 20;
  bool peer = true;
  int soakSeconds = 0;
  std::string only = "1234567";  // which feeds
  bool keep = false;
  double rate = 0;             // feed 1's paced rate per port; 0: searched
  double lineSeconds = 15;     // feeds 6 and 7
  bool messageView = false;    // feeds 1 and 5 with the message view open
  double backlogMinutes = 10;  // feed 5: how many minutes of both lines at 115200 Bd
};

// ---- Feeds ----

// Writes a port's stream into a pty master as fast as the reader takes it, until endNs or
// until limit bytes are sent.
struct FloodSender {
  Stream stream;
  uint64_t sent = 0;
  uint64_t limit = UINT64_MAX;

  void Run(int fd, uint64_t endNs) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    constexpr size_t kChunk = 4096;
    uint8_t buf[kChunk];
    size_t have = 0, off = 0;
    while (sent < limit && MonoNs() < endNs) {
      if (off == have) {
        have = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - sent));
        stream.Fill(sent, buf, have);
        off = 0;
      }
      ssize_t w = write(fd, buf + off, have - off);
      if (w > 0) {  // a partial write moves off; the buffer is refilled from sent when used up
        off += static_cast<size_t>(w);
        sent += static_cast<uint64_t>(w);
        continue;
      }
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
      } else if (errno != EINTR) {
        break;
      }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
};

struct FloodResult {
  uint64_t sent[2] = {0, 0};
  double seconds = 0;
};

FloodResult Flood(int m1, int m2, double seconds, const Stream s[2], uint64_t limit = UINT64_MAX) {
  FloodSender a{s[0], 0, limit}, b{s[1], 0, limit};
  uint64_t start = MonoNs();
  uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
  std::thread ta([&] { a.Run(m1, end); });
  std::thread tb([&] { b.Run(m2, end); });
  ta.join();
  tb.join();
  FloodResult r;
  r.sent[0] = a.sent;
  r.sent[1] = b.sent;
  r.seconds = static_cast<double>(MonoNs() - start) / 1e9;
  return r;
}

// One byte as it was written: the port, the value, the clocks just before and after write().
struct SentByte {
  int port;
  uint8_t byte;
  uint64_t monoNs;  // middle of the write call
  uint64_t realNs;  // wall clock before the write call
};

void SpinUntil(uint64_t ns) {
  while (MonoNs() < ns) {
  }
}

// A device pair as a real one talks: COM1 sends a request byte by byte at the line rate,
// COM2 answers 200 us after the request's last byte, also at the line rate, then a pause.
std::vector<SentByte> PacedExchange(int m1, int m2, int count) {
  const Stream request{11}, answer{12};
  std::vector<SentByte> sent;
  sent.reserve(static_cast<size_t>(count) * 2 * kMessageBytes);
  auto put = [&](int fd, int port, uint8_t b, uint64_t at) {
    SpinUntil(at);
    uint64_t real = RealNs();
    uint64_t before = MonoNs();
    ssize_t w = write(fd, &b, 1);
    (void)w;
    uint64_t after = MonoNs();
    sent.push_back({port, b, (before + after) / 2, real});
    return before;
  };
  uint64_t t = MonoNs() + 20'000'000;
  for (int i = 0; i < count; ++i) {
    uint64_t last = 0;
    for (int k = 0; k < kMessageBytes; ++k)
      last = put(m1, 1, request.At(static_cast<uint64_t>(i * kMessageBytes + k)),
                 t + static_cast<uint64_t>(k * kByteNs115200));
    t = last + static_cast<uint64_t>(kByteNs115200) + 200'000;  // 200 us after its end
    for (int k = 0; k < kMessageBytes; ++k)
      last = put(m2, 2, answer.At(static_cast<uint64_t>(i * kMessageBytes + k)),
                 t + static_cast<uint64_t>(k * kByteNs115200));
    t = last + static_cast<uint64_t>(kByteNs115200) + 1'000'000;  // 1 ms to the next poll
  }
  return sent;
}

// The same dialogue without pacing: each message in one write, the answer right after its
// request. Both are waiting at once, so no reader can know their true order (no target).
std::vector<SentByte> UnpacedExchange(int m1, int m2, int count) {
  const Stream request{11}, answer{12};
  std::vector<SentByte> sent;
  sent.reserve(static_cast<size_t>(count) * 2 * kMessageBytes);
  uint8_t buf[kMessageBytes];
  for (int i = 0; i < count; ++i) {
    for (int port = 1; port <= 2; ++port) {
      const Stream& s = port == 1 ? request : answer;
      s.Fill(static_cast<uint64_t>(i * kMessageBytes), buf, kMessageBytes);
      uint64_t real = RealNs();
      uint64_t before = MonoNs();
      ssize_t w = write(port == 1 ? m1 : m2, buf, kMessageBytes);
      (void)w;
      uint64_t at = (before + MonoNs()) / 2;
      for (uint8_t b : buf) sent.push_back({port, b, at, real});
    }
  }
  return sent;
}

// Paced line-rate traffic on both ports, written every millisecond as far as it is due.
struct PacedSender {
  Stream stream[2];
  std::atomic<uint64_t> sent[2] = {0, 0};
  uint64_t writes[2] = {0, 0};
  std::atomic<bool> stop{false};

  void Run(int m1, int m2, double bytesPerSecond) {
    int fds[2] = {m1, m2};
    uint64_t start = MonoNs();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    std::vector<uint8_t> buf(1 << 16);
    while (!stop.load()) {
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      uint64_t due =
          static_cast<uint64_t>(static_cast<double>(MonoNs() - start) / 1e9 * bytesPerSecond);
      for (int p = 0; p < 2; ++p) {
        uint64_t s = sent[p].load();
        size_t n = static_cast<size_t>(std::min<uint64_t>(due - std::min(due, s), buf.size()));
        if (n == 0) continue;
        stream[p].Fill(s, buf.data(), n);
        ssize_t w = write(fds[p], buf.data(), n);
        ++writes[p];
        if (w > 0) sent[p].store(s + static_cast<uint64_t>(w));
      }
    }
  }
};

// Both lines at 115200 Bd, each byte written on its own at its character time, COM2 half a
// character after COM1 so that the writes alternate; one thread, spinning between them.
struct ByteSender {
  Stream stream[2];
  uint64_t sent[2] = {0, 0};
  uint64_t lateOver100Us = 0;  // writes begun more than 100 us after their time

  void Run(int m1, int m2, double seconds) {
    int fds[2] = {m1, m2};
    uint64_t t0 = MonoNs() + 1000000;
    uint64_t end = t0 + static_cast<uint64_t>(seconds * 1e9);
    for (;;) {
      int p = sent[0] > sent[1] ? 1 : 0;
      uint64_t at =
          t0 + static_cast<uint64_t>(static_cast<double>(2 * sent[p] + p) * kByteNs115200 / 2);
      if (at >= end) break;
      SpinUntil(at);
      if (MonoNs() > at + 100000) ++lateOver100Us;
      uint8_t b = stream[p].At(sent[p]);
      if (write(fds[p], &b, 1) != 1) break;
      ++sent[p];
    }
  }
};

// ---- What a reader recorded ----

struct Recorded {
  int port;
  uint8_t byte;
  double ns;  // the reader's time of the byte (monitor: from its first event; peer: wall clock)
};

std::vector<Recorded> FromCapture(const std::vector<CapRecord>& cap) {
  std::vector<Recorded> out;
  out.reserve(cap.size());
  double ns = 0;
  for (size_t n = 0; n < cap.size(); ++n) {
    if (n > 0) ns += static_cast<double>(ElapsedClocks(cap, n)) * 1e9 / kClockHz;
    out.push_back({cap[n].Port(), cap[n].data, ns});
  }
  return out;
}

// The peer: jpnevulator reading both pseudo-terminals, its output in a file.
class Peer {
 public:
  PtyPair com[2];
  pid_t pid = -1;
  std::string dir, out;

  static bool Available() {
    int st = 0;
    RunCapture({"jpnevulator", "--version"}, &st);  // exits 1 after printing it
    return WIFEXITED(st) && WEXITSTATUS(st) != 127;
  }

  // perChunkTimes: a time line before every read (else only when the port changes or
  // after 100 ms of silence, its default).
  bool Start(bool perChunkTimes) {
    // PtyPair sets the slaves raw: jpnevulator leaves the line settings as it finds them.
    if (!com[0].Open() || !com[1].Open()) return false;
    dir = MakeTempDir("ke-peer-run");
    out = dir + "/peer.txt";
    std::vector<std::string> args = {"jpnevulator", "--read", "--timing-print"};
    if (perChunkTimes) args.push_back("--timing-delta=1");
    args.insert(args.end(), {"--tty", com[0].slaveName + ":A", "--tty", com[1].slaveName + ":B",
                             "--file", out});
    pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    SleepMs(300);
    return pid > 0 && kill(pid, 0) == 0;
  }

  void Stop() {
    if (pid <= 0) return;
    WaitQuiet(pid, com[0].slave, com[1].slave, 30000);
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
  }

  // Every byte with the time of the line that introduced it.
  std::vector<Recorded> Parse() const {
    std::vector<Recorded> rec;
    std::ifstream in(out);
    int port = 0;
    double ns = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 27 && line[4] == '-' && line[10] == ' ' && line[19] == '.') {
        std::tm tm{};
        tm.tm_year = std::atoi(line.c_str()) - 1900;
        tm.tm_mon = std::atoi(line.c_str() + 5) - 1;
        tm.tm_mday = std::atoi(line.c_str() + 8);
        tm.tm_hour = std::atoi(line.c_str() + 11);
        tm.tm_min = std::atoi(line.c_str() + 14);
        tm.tm_sec = std::atoi(line.c_str() + 17);
        tm.tm_isdst = -1;
        ns = static_cast<double>(mktime(&tm)) * 1e9 + std::atof(line.c_str() + 19) * 1e9;
        port = line.back() == 'B' ? 2 : 1;
        continue;
      }
      for (size_t i = 0; i + 1 < line.size(); i += 3)
        rec.push_back({port, static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)), ns});
    }
    return rec;
  }

  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
    }
    if (!dir.empty()) RunCapture({"rm", "-rf", dir});
  }
};

// ---- Analysis ----

struct FloodCheck {
  uint64_t received = 0;    // bytes compared
  uint64_t mismatched = 0;  // of those, different from what was sent there
  uint64_t lost = 0;        // sent but never seen (peer: whole stream compared)
};

// A reader that saw every byte: its bytes of a port are the last n of that port's stream.
FloodCheck CheckTail(const std::vector<Recorded>& rec, const FloodResult& f, const Stream s[2]) {
  FloodCheck c;
  uint64_t n[2] = {0, 0};
  for (const Recorded& r : rec) ++n[r.port - 1];
  uint64_t k[2] = {0, 0};
  for (const Recorded& r : rec) {
    int p = r.port - 1;
    uint64_t at = f.sent[p] - std::min(n[p], f.sent[p]) + k[p]++;
    if (at >= f.sent[p] || s[p].At(at) != r.byte) ++c.mismatched;
  }
  c.received = rec.size();
  return c;
}

// A reader that keeps everything: the whole stream of each port.
FloodCheck CheckWhole(const std::vector<Recorded>& rec, const FloodResult& f, const Stream s[2]) {
  FloodCheck c;
  uint64_t k[2] = {0, 0};
  for (const Recorded& r : rec) {
    int p = r.port - 1;
    uint64_t at = k[p]++;
    if (at >= f.sent[p] || s[p].At(at) != r.byte) ++c.mismatched;
  }
  c.received = rec.size();
  for (int p = 0; p < 2; ++p) c.lost += f.sent[p] - std::min(k[p], f.sent[p]);
  return c;
}

struct TailLoss {
  uint64_t missing = 0;   // sent after the first saved event of its port, not in the capture
  uint64_t unplaced = 0;  // saved events that match nowhere in the sent streams
  uint64_t Total() const { return missing + unplaced; }
};

// Events missing from the part of the streams a capture holds.
TailLoss MeasureTail(const std::vector<Recorded>& rec, const FloodResult& f, const Stream s[2]) {
  TailLoss t;
  for (int p = 0; p < 2; ++p) {
    std::vector<uint8_t> bytes;
    for (const Recorded& r : rec)
      if (r.port == p + 1) bytes.push_back(r.byte);
    if (bytes.empty()) continue;
    Alignment a = Align(bytes, s[p], f.sent[p]);
    if (!a.found) {
      t.unplaced += bytes.size();
      continue;
    }
    t.missing += a.missing;
  }
  return t;
}

struct ExchangeFigures {
  size_t sent = 0, recorded = 0, missing = 0, wrong = 0;
  int messages = 0, outOfOrder = 0;
  double errMedianUs = 0, errP99Us = 0, errMaxUs = 0;
  double delayMedianUs = -1, delayP99Us = -1;  // wall clock send-to-stamp (peer only)
};

ExchangeFigures AnalyseExchange(const std::vector<SentByte>& sent, const std::vector<Recorded>& rec,
                                bool wallClock) {
  ExchangeFigures f;
  f.sent = sent.size();
  f.recorded = rec.size();
  std::vector<size_t> byPort[2];
  for (size_t g = 0; g < sent.size(); ++g) byPort[sent[g].port - 1].push_back(g);
  std::vector<long> global(rec.size(), -1);
  size_t next[2] = {0, 0};
  for (size_t j = 0; j < rec.size(); ++j) {
    int p = rec[j].port - 1;
    if (next[p] >= byPort[p].size()) {
      ++f.wrong;
      continue;
    }
    size_t g = byPort[p][next[p]++];
    if (sent[g].byte != rec[j].byte) ++f.wrong;
    global[j] = static_cast<long>(g);
  }
  f.missing = sent.size() - next[0] - next[1];

  f.messages = static_cast<int>(sent.size() / kMessageBytes);
  std::vector<long> minPos(static_cast<size_t>(f.messages), -1), maxPos(minPos);
  for (size_t j = 0; j < rec.size(); ++j) {
    if (global[j] < 0) continue;
    size_t m = static_cast<size_t>(global[j]) / kMessageBytes;
    if (minPos[m] < 0) minPos[m] = static_cast<long>(j);
    maxPos[m] = static_cast<long>(j);
  }
  for (size_t m = 0; m < minPos.size(); ++m) {
    bool before = m > 0 && minPos[m] >= 0 && minPos[m - 1] >= 0 && minPos[m] < maxPos[m - 1];
    bool after = m + 1 < minPos.size() && minPos[m + 1] >= 0 && maxPos[m] > minPos[m + 1];
    if (before || after) ++f.outOfOrder;
  }

  std::vector<double> err, delay;
  for (size_t j = 1; j < rec.size(); ++j) {
    if (global[j] < 0 || global[j - 1] < 0) continue;
    double recDt = rec[j].ns - rec[j - 1].ns;
    double sentDt = static_cast<double>(sent[static_cast<size_t>(global[j])].monoNs) -
                    static_cast<double>(sent[static_cast<size_t>(global[j - 1])].monoNs);
    err.push_back(std::fabs(recDt - sentDt) / 1000.0);
  }
  if (wallClock)
    for (size_t j = 0; j < rec.size(); ++j)
      if (global[j] >= 0)
        delay.push_back(
            (rec[j].ns - static_cast<double>(sent[static_cast<size_t>(global[j])].realNs)) /
            1000.0);
  f.errMedianUs = Percentile(err, 50);
  f.errP99Us = Percentile(err, 99);
  f.errMaxUs = Percentile(err, 100);
  if (wallClock) {
    f.delayMedianUs = Percentile(delay, 50);
    f.delayP99Us = Percentile(delay, 99);
  }
  return f;
}

// How far the sender itself kept to its schedule of one byte per character time.
double SenderJitterP99Us(const std::vector<SentByte>& sent) {
  std::vector<double> d;
  for (size_t g = 1; g < sent.size(); ++g)
    if (g % kMessageBytes != 0)
      d.push_back(
          std::fabs(static_cast<double>(sent[g].monoNs - sent[g - 1].monoNs) - kByteNs115200) /
          1000.0);
  return Percentile(d, 99);
}

// ---- The table ----

void Note(const char* fmt, const std::string& s = "") {
  std::fprintf(stderr, fmt, s.c_str());
  std::fflush(stderr);
}

// Google Benchmark's JSON, pretty-printed one field per line.
void InProcessRows(const std::string& path, std::vector<Row>* rows) {
  std::ifstream in(path);
  std::string name, unit;
  double cpu = 0, items = -1, bytes = -1;
  auto value = [](const std::string& line) {
    auto colon = line.find(':');
    std::string v = line.substr(colon + 1);
    v.erase(
        std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == ',' || c == ' '; }),
        v.end());
    return v;
  };
  auto flush = [&] {
    if (name.empty()) return;
    std::string per = Fmt("%.3g ", cpu) + unit + " per iteration";
    if (items > 0) per += Fmt(", %.3g items/s", items);
    if (bytes > 0) per += Fmt(", %.3g MB/s", bytes / 1e6);
    rows->push_back({"in process: " + name, per, "", ""});
    name.clear();
    items = bytes = -1;
  };
  for (std::string line; std::getline(in, line);) {
    auto key = line.find_first_not_of(' ');
    if (key == std::string::npos) continue;
    std::string k = line.substr(key);
    if (k.rfind("\"name\":", 0) == 0) {
      flush();
      name = value(k);
    } else if (k.rfind("\"cpu_time\":", 0) == 0) {
      cpu = std::atof(value(k).c_str());
    } else if (k.rfind("\"time_unit\":", 0) == 0) {
      unit = value(k);
    } else if (k.rfind("\"items_per_second\":", 0) == 0) {
      items = std::atof(value(k).c_str());
    } else if (k.rfind("\"bytes_per_second\":", 0) == 0) {
      bytes = std::atof(value(k).c_str());
    }
  }
  flush();
}

// ---- The runs ----

std::string Settings(bool vertical, bool overflowRule) {
  std::string s = "Baudrate=8\r\n";
  s += vertical ? "Horizontal=1\r\n" : "Horizontal=0\r\n";
  if (overflowRule) s += kOverflowRule;
  return s;
}

uint64_t AlarmCount(const std::string& field) {
  std::string digits;
  for (char c : field)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (field.find('!') != std::string::npos) return UINT64_MAX;
  uint64_t v = digits.empty() ? 0 : std::stoull(digits);
  uint64_t unit = field.find('k') != std::string::npos   ? 1000
                  : field.find('M') != std::string::npos ? 1000000
                  : field.find('G') != std::string::npos ? 1000000000
                                                         : 1;
  // ".3M": tenths of the unit (rounded down, as shown).
  return field.find('.') != std::string::npos ? v * unit / 10 : v * unit;
}

// Samples a process's resident memory while a feed runs.
struct RssSampler {
  pid_t pid;
  std::atomic<bool> stop{false};
  long peakKb = 0;
  std::thread t;
  explicit RssSampler(pid_t p) : pid(p) {
    t = std::thread([this] {
      while (!stop.load()) {
        peakKb = std::max(peakKb, ReadProc(pid).rssKb);
        SleepMs(100);
      }
    });
  }
  long Finish() {
    stop.store(true);
    t.join();
    return peakKb;
  }
};

struct FloodFigures {
  bool ok = false;
  double rate = 0;  // bytes per second and port asked for; 0: as fast as the ptys take them
  FloodResult feed;
  FloodCheck check;  // peer: the whole streams
  TailLoss tail;     // monitor: the saved newest part
  uint64_t lostShown = 0;
  std::string alarm;  // the status line's columns 59 to 63 as shown
  double cpu = 0;
  long rssPeakKb = 0;
  size_t stored = 0;
  double lagSeconds = -1;  // from the feed's end until the monitor was through its backlog
};

double MB(const FloodResult& f) {
  return static_cast<double>(f.sent[0] + f.sent[1]) / 1e6;
}

// Both ports fed for seconds: paced at rate bytes per second each (every millisecond what is
// due), or with rate 0 in 4 KB writes as fast as the reader takes them.
FloodResult Feed(int m1, int m2, double rate, double seconds, const Stream s[2]) {
  if (rate <= 0) return Flood(m1, m2, seconds, s);
  PacedSender ps;
  ps.stream[0] = s[0];
  ps.stream[1] = s[1];
  uint64_t t0 = MonoNs();
  std::thread t([&] { ps.Run(m1, m2, rate); });
  SleepMs(static_cast<int>(seconds * 1000));
  ps.stop.store(true);
  t.join();
  FloodResult r;
  r.sent[0] = ps.sent[0].load();
  r.sent[1] = ps.sent[1].load();
  r.seconds = static_cast<double>(MonoNs() - t0) / 1e9;
  return r;
}

FloodFigures MonitorFeed(const Options& o, double rate, double seconds, bool save) {
  FloodFigures r;
  r.rate = rate;
  Monitor m;
  m.keep = o.keep;
  if (!m.Start(Settings(false, true))) {
    Note("monitor did not start\n");
    return r;
  }
  if (o.messageView) {
    m.tmux->SendKeys({"F11"});
    if (!m.tmux->WaitFor("Nachr #")) Note("monitor: the message view did not open\n");
  }
  // Random streams: the saved newest part of each is placed exactly in what was sent.
  Stream s[2] = {{21}, {22}};
  ProcFigures before = ReadProc(m.pid);
  RssSampler rss(m.pid);
  r.feed = Feed(m.com[0].master, m.com[1].master, rate, seconds, s);
  uint64_t fed = MonoNs();
  uint64_t through = BusyUntil(m.pid, m.com[0].slave, m.com[1].slave);
  r.cpu = ReadProc(m.pid).cpuSeconds - before.cpuSeconds;
  r.rssPeakKb = rss.Finish();
  if (through == 0)
    Note("monitor: still busy two minutes after the feed\n");
  else
    r.lagSeconds = static_cast<double>(through > fed ? through - fed : 0) / 1e9;
  SleepMs(300);  // the status poll runs when the loop has gone idle
  r.alarm = m.AlarmField();
  r.lostShown = AlarmCount(r.alarm);
  if (save) {
    std::vector<CapRecord> cap;
    if (!m.Save(m.dir + "/FEED1.TXT") || !ReadCaptureFile(m.dir + "/FEED1.KMR", &cap)) {
      Note("monitor: the capture was not saved\n%s", m.tmux->Capture());
      return r;
    }
    r.stored = cap.size();
    r.tail = MeasureTail(FromCapture(cap), r.feed, s);
    r.check = CheckTail(FromCapture(cap), r.feed, s);  // nothing lost: the saved bytes are the tail
  }
  m.End();
  r.ok = true;
  return r;
}

FloodFigures PeerFeed(double rate, double seconds) {
  FloodFigures r;
  r.rate = rate;
  Peer p;
  if (!p.Start(false)) return r;
  Stream s[2] = {{21}, {22}};
  ProcFigures before = ReadProc(p.pid);
  RssSampler rss(p.pid);
  r.feed = Feed(p.com[0].master, p.com[1].master, rate, seconds, s);
  WaitQuiet(p.pid, p.com[0].slave, p.com[1].slave);
  r.cpu = ReadProc(p.pid).cpuSeconds - before.cpuSeconds;
  r.rssPeakKb = rss.Finish();
  p.Stop();
  std::vector<Recorded> rec = p.Parse();
  r.stored = rec.size();
  r.check = CheckWhole(rec, r.feed, s);
  r.ok = true;
  return r;
}

// Whether a trial kept up: all that was due carried, the backlog gone soon after the feed's
// end (a queue that grew during it takes longer), nothing shown lost. Else why not.
std::string Behind(const FloodFigures& f, double seconds) {
  if (!f.ok) return "failed";
  if (f.lostShown) return Fmt("lost %.0f", static_cast<double>(f.lostShown));
  double due = 2 * f.rate * seconds;
  double carried = static_cast<double>(f.feed.sent[0] + f.feed.sent[1]);
  if (carried < 0.99 * due) return Fmt("carried %.0f %%", carried / due * 100);
  if (f.lagSeconds < 0 || f.lagSeconds > 0.25) return Fmt("%.2f s behind", f.lagSeconds);
  return "";
}

// The highest paced rate per port that a short feed keeps up with (see Behind): doubling
// from 250 kB/s, then halving the step twice.
double SearchRate(const Options& o, std::string* trials) {
  constexpr double kTrialSeconds = 3;
  double ok = 0, bad = 0;
  auto trial = [&](double rate) {
    std::string why = Behind(MonitorFeed(o, rate, kTrialSeconds, false), kTrialSeconds);
    *trials += Fmt("%.0f kB/s ", rate / 1e3) + (why.empty() ? "ok" : why) + ", ";
    return why.empty();
  };
  for (double rate = 250e3; rate <= 16e6; rate *= 2) {
    if (!trial(rate)) {
      bad = rate;
      break;
    }
    ok = rate;
  }
  for (int i = 0; i < 2 && bad > 0 && ok > 0; ++i) {
    double rate = (ok + bad) / 2;
    (trial(rate) ? ok : bad) = rate;
  }
  return ok;
}

struct ExchangeRun {
  bool ok = false;
  ExchangeFigures f;
  double senderP99Us = 0;
  double cpu = 0;
  uint64_t bytes = 0;
};

ExchangeRun ExchangeMonitor(const Options& o, bool paced) {
  ExchangeRun r;
  Monitor m;
  m.keep = o.keep;
  if (!m.Start(Settings(false, false))) return r;
  ProcFigures before = ReadProc(m.pid);
  std::vector<SentByte> sent = paced
                                   ? PacedExchange(m.com[0].master, m.com[1].master, o.exchanges)
                                   : UnpacedExchange(m.com[0].master, m.com[1].master, o.exchanges);
  WaitQuiet(m.pid, m.com[0].slave, m.com[1].slave);
  r.cpu = ReadProc(m.pid).cpuSeconds - before.cpuSeconds;
  r.bytes = sent.size();
  std::vector<CapRecord> cap;
  if (!m.Save(m.dir + "/FEED2.TXT") || !ReadCaptureFile(m.dir + "/FEED2.KMR", &cap)) {
    Note("monitor: the exchange was not saved\n%s", m.tmux->Capture());
    return r;
  }
  r.f = AnalyseExchange(sent, FromCapture(cap), false);
  r.senderP99Us = SenderJitterP99Us(sent);
  m.End();
  r.ok = true;
  return r;
}

ExchangeRun ExchangePeer(const Options& o, bool paced) {
  ExchangeRun r;
  Peer p;
  if (!p.Start(true)) return r;
  ProcFigures before = ReadProc(p.pid);
  std::vector<SentByte> sent = paced
                                   ? PacedExchange(p.com[0].master, p.com[1].master, o.exchanges)
                                   : UnpacedExchange(p.com[0].master, p.com[1].master, o.exchanges);
  WaitQuiet(p.pid, p.com[0].slave, p.com[1].slave);
  r.cpu = ReadProc(p.pid).cpuSeconds - before.cpuSeconds;
  r.bytes = sent.size();
  p.Stop();
  r.f = AnalyseExchange(sent, p.Parse(), true);
  r.senderP99Us = SenderJitterP99Us(sent);
  r.ok = true;
  return r;
}

struct IdleRun {
  double monitorPct = -1, peerPct = -1;
};

IdleRun Idle(const Options& o, bool withPeer) {
  IdleRun r;
  Monitor m;
  Peer p;
  if (!m.Start(Settings(false, false))) return r;
  bool peer = withPeer && p.Start(true);
  SleepMs(1000);
  ProcFigures m0 = ReadProc(m.pid), p0 = peer ? ReadProc(p.pid) : ProcFigures{};
  uint64_t t0 = MonoNs();
  SleepMs(o.idleSeconds * 1000);
  double secs = static_cast<double>(MonoNs() - t0) / 1e9;
  r.monitorPct = (ReadProc(m.pid).cpuSeconds - m0.cpuSeconds) / secs * 100;
  if (peer) r.peerPct = (ReadProc(p.pid).cpuSeconds - p0.cpuSeconds) / secs * 100;
  m.End();
  return r;
}

bool DataAreaBlank(const std::vector<std::string>& lines) {
  for (int row = 2; row <= 23; ++row)
    if (lines[static_cast<size_t>(row)].find_first_not_of(' ') != std::string::npos) return false;
  return true;
}

struct KeyRun {
  std::vector<double> idleMs, loadMs;
  uint64_t loadBytes = 0;
  double loadSeconds = 0;
};

// F8 in the vertical list (not following): the data area is blank until the list moves, so
// the cleared screen stays visible while the feed goes on.
void KeyLatency(Monitor& m, int presses, std::vector<double>* out) {
  for (int i = 0; i < presses; ++i) {
    m.tmux->SendKeys({"Down"});
    uint64_t until = MonoNs() + 5'000'000'000ull;
    while (DataAreaBlank(m.tmux->Lines()) && MonoNs() < until) SleepMs(5);
    uint64_t t0 = MonoNs();
    m.tmux->SendKeys({"F8"});
    bool blank = false;
    while (!(blank = DataAreaBlank(m.tmux->Lines())) && MonoNs() < t0 + 5'000'000'000ull) {
    }
    if (blank) out->push_back(static_cast<double>(MonoNs() - t0) / 1e6);
  }
}

KeyRun KeyToScreen(const Options& o) {
  KeyRun r;
  Monitor m;
  m.keep = o.keep;
  if (!m.Start(Settings(true, true))) return r;
  const Stream s[2] = {{31}, {32}};
  // Something to list first.
  Flood(m.com[0].master, m.com[1].master, 0.2, s);
  WaitQuiet(m.pid, m.com[0].slave, m.com[1].slave);
  KeyLatency(m, std::max(1, o.keys / 2), &r.idleMs);
  std::atomic<bool> done{false};
  FloodResult load;
  std::thread feeder([&] {
    uint64_t t0 = MonoNs();
    while (!done.load()) {
      FloodResult f = Flood(m.com[0].master, m.com[1].master, 0.5, s);
      load.sent[0] += f.sent[0];
      load.sent[1] += f.sent[1];
    }
    load.seconds = static_cast<double>(MonoNs() - t0) / 1e9;
  });
  SleepMs(1000);
  KeyLatency(m, o.keys, &r.loadMs);
  done.store(true);
  feeder.join();
  r.loadBytes = load.sent[0] + load.sent[1];
  r.loadSeconds = load.seconds;
  WaitQuiet(m.pid, m.com[0].slave, m.com[1].slave);
  m.End();
  return r;
}

// ---- A backlog, and the line rate ----

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// The vertical list, following the newest events (as the soak runs), overflow rule on.
// The list following the recording, or the message view (F11) following it.
bool StartFollowing(Monitor& m, bool messageView = false) {
  if (!m.Start(Settings(true, true))) return false;
  if (messageView) {
    m.tmux->SendKeys({"F11"});
    if (!m.tmux->WaitFor("Nachr #")) return false;
  }
  m.tmux->SendKeys({"F5"});
  SleepMs(300);
  return true;
}

struct BacklogRun {
  bool ok = false;
  FloodResult feed;
  uint64_t wanted = 0;  // bytes per port
  double drainSeconds = -1;
  long hwmKb = 0;
  std::string alarm;
  size_t stored = 0;
  FloodCheck check;
  TailLoss tail;
};

// Minutes of both lines sent while a dialog keeps the main loop from taking anything (the
// characters wait in the monitor's queues), then the dialog closed: how long until all of it
// is through the ring, the store and the list.
BacklogRun Backlog(const Options& o) {
  BacklogRun r;
  Monitor m;
  m.keep = o.keep;
  if (!StartFollowing(m, o.messageView)) return r;
  m.tmux->SendKeys({"F10", "Right", "Right", "Enter", "s"});  // Option, Schnittstelle
  if (!m.tmux->WaitFor("Schnittstellen-Parameter")) {
    Note("monitor: the dialog did not open\n%s", m.tmux->Capture());
    return r;
  }
  const Stream s[2] = {{51}, {52}};
  r.wanted = static_cast<uint64_t>(o.backlogMinutes * 60 * kLineBytesPerSecond);
  r.feed = Flood(m.com[0].master, m.com[1].master, 300, s, r.wanted);
  if (m.tmux->Capture().find("Schnittstellen-Parameter") == std::string::npos)
    Note("monitor: the dialog closed during the flood\n");
  // Timed from before the key is sent: the tmux command's own time counts as drain time.
  uint64_t closed = MonoNs();
  m.tmux->SendKeys({"Escape"});
  uint64_t through = BusyUntil(m.pid, m.com[0].slave, m.com[1].slave, 300000);
  if (through == 0) {
    Note("monitor: the backlog was not drained in five minutes\n");
    return r;
  }
  r.drainSeconds = static_cast<double>(through - closed) / 1e9;
  r.hwmKb = ReadProc(m.pid).hwmKb;
  SleepMs(300);  // the status poll
  r.alarm = m.AlarmField();
  std::vector<CapRecord> cap;
  if (!m.Save(m.dir + "/BACKLOG.TXT") || !ReadCaptureFile(m.dir + "/BACKLOG.KMR", &cap)) {
    Note("monitor: the backlog was not saved\n%s", m.tmux->Capture());
    return r;
  }
  r.stored = cap.size();
  r.check = CheckTail(FromCapture(cap), r.feed, s);
  r.tail = MeasureTail(FromCapture(cap), r.feed, s);
  m.End();
  r.ok = true;
  return r;
}

struct LineRun {
  bool ok = false;
  double seconds = 0;  // the feed's
  double cpuPct = -1;  // all threads, over the feed and what followed until quiet
  uint64_t sent[2] = {0, 0}, writes[2] = {0, 0};
  uint64_t late = 0;                      // byte by byte: writes begun over 100 us late
  std::map<std::string, uint64_t> wakes;  // switches during the feed, by thread name
  std::map<std::string, uint64_t> runNs;  // time on the CPU over cpuPct's span, by thread name
  std::string alarm;                      // monitor: the status line's loss field
  uint64_t missing = 0;                   // peer: bytes it did not record
};

// A thread's share of one core over a run, from its time on the CPU; -1 when it has none.
double ThreadPct(const LineRun& r, const char* name) {
  auto it = r.runNs.find(name);
  return it == r.runNs.end() ? -1.0 : static_cast<double>(it->second) / 1e7 / r.seconds;
}

// Both lines at 115200 Bd for o.lineSeconds into a pair of pty masters: what is due every
// millisecond, or byte by byte at the character time.
void SendLine(const Options& o, bool byteByByte, int m1, int m2, LineRun* r) {
  const Stream s[2] = {{61}, {62}};
  uint64_t t0 = MonoNs();
  if (byteByByte) {
    ByteSender b;
    b.stream[0] = s[0];
    b.stream[1] = s[1];
    b.Run(m1, m2, o.lineSeconds);
    for (int p = 0; p < 2; ++p) r->sent[p] = r->writes[p] = b.sent[p];
    r->late = b.lateOver100Us;
  } else {
    PacedSender ps;
    ps.stream[0] = s[0];
    ps.stream[1] = s[1];
    std::thread t([&] { ps.Run(m1, m2, kLineBytesPerSecond); });
    SleepMs(static_cast<int>(o.lineSeconds * 1000));
    ps.stop.store(true);
    t.join();
    for (int p = 0; p < 2; ++p) {
      r->sent[p] = ps.sent[p].load();
      r->writes[p] = ps.writes[p];
    }
  }
  r->seconds = static_cast<double>(MonoNs() - t0) / 1e9;
}

LineRun LineMonitor(const Options& o, bool byteByByte, bool messageView = false) {
  LineRun r;
  Monitor m;
  m.keep = o.keep;
  if (!StartFollowing(m, messageView)) return r;
  ProcFigures p0 = ReadProc(m.pid);
  auto t0 = ReadThreads(m.pid);
  SendLine(o, byteByByte, m.com[0].master, m.com[1].master, &r);
  auto t1 = ReadThreads(m.pid);
  WaitQuiet(m.pid, m.com[0].slave, m.com[1].slave);
  r.cpuPct = (ReadProc(m.pid).cpuSeconds - p0.cpuSeconds) / r.seconds * 100;
  for (const auto& [name, t] : t1) r.wakes[name] = t.switches - t0[name].switches;
  for (const auto& [name, t] : ReadThreads(m.pid)) r.runNs[name] = t.runNs - t0[name].runNs;
  SleepMs(300);  // the status poll
  r.alarm = m.AlarmField();
  m.End();
  r.ok = true;
  return r;
}

// The floor: ke-floor-reader on two pseudo-terminals of its own, fed and measured as the
// monitor is.
LineRun LineFloor(const Options& o, bool byteByByte) {
  LineRun r;
  PtyPair com[2];
  FloorProcess floor;
  if (!com[0].Open() || !com[1].Open() ||
      !floor.Start({KE_FLOOR_READER_BIN, com[0].slaveName, com[1].slaveName}) ||
      !floor.WaitHolding(com[1].slaveName)) {
    Note("floor reader did not start\n");
    return r;
  }
  ProcFigures p0 = ReadProc(floor.pid);
  auto t0 = ReadThreads(floor.pid);
  SendLine(o, byteByByte, com[0].master, com[1].master, &r);
  auto t1 = ReadThreads(floor.pid);
  WaitQuiet(floor.pid, com[0].slave, com[1].slave);
  r.cpuPct = (ReadProc(floor.pid).cpuSeconds - p0.cpuSeconds) / r.seconds * 100;
  for (const auto& [name, t] : t1) r.wakes[name] = t.switches - t0[name].switches;
  for (const auto& [name, t] : ReadThreads(floor.pid)) r.runNs[name] = t.runNs - t0[name].runNs;
  r.ok = floor.Alive();
  return r;
}

LineRun LinePeer(const Options& o, bool byteByByte) {
  LineRun r;
  Peer p;
  if (!p.Start(false)) return r;
  ProcFigures p0 = ReadProc(p.pid);
  SendLine(o, byteByByte, p.com[0].master, p.com[1].master, &r);
  WaitQuiet(p.pid, p.com[0].slave, p.com[1].slave);
  r.cpuPct = (ReadProc(p.pid).cpuSeconds - p0.cpuSeconds) / r.seconds * 100;
  p.Stop();
  uint64_t got = p.Parse().size();
  r.missing = r.sent[0] + r.sent[1] - std::min(got, r.sent[0] + r.sent[1]);
  r.ok = true;
  return r;
}

// Wake-ups of a thread per second and per chunk written; -1 for a thread the run lacks.
struct Wakes {
  double perSecond = -1, perChunk = -1;
};

Wakes WakesOf(const LineRun& r, const char* name) {
  auto it = r.wakes.find(name);
  if (it == r.wakes.end()) return {};
  double n = static_cast<double>(it->second);
  return {n / r.seconds, n / static_cast<double>(r.writes[0] + r.writes[1])};
}

// Rows of feed 6 or 7: CPU beside the peer's and the floor's, and the monitor's CPU and
// wake-ups per thread.
void LineRows(const Options& o, bool byteByByte, bool peer, std::vector<Row>* rows) {
  const char* id = byteByByte ? "7" : "6";
  Note("feed %s: 2 x 115200 Bd, ", id);
  Note(byteByByte ? "byte by byte at the character time, %s s\n" : "due every 1 ms, %s s\n",
       Fmt("%.0f", o.lineSeconds));
  LineRun mon = LineMonitor(o, byteByByte);
  LineRun per = peer ? LinePeer(o, byteByByte) : LineRun{};
  LineRun flo = LineFloor(o, byteByByte);
  if (mon.ok && Trimmed(mon.alarm) != "") Note("  monitor shows \"%s\" lost\n", mon.alarm);
  if (per.ok && per.missing) Note("  peer: %s bytes not recorded\n", Num(per.missing));
  if (mon.late) Note("  sender, monitor's run: %s writes over 100 us late\n", Num(mon.late));
  if (per.late) Note("  sender, peer's run: %s writes over 100 us late\n", Num(per.late));
  if (flo.late) Note("  sender, floor's run: %s writes over 100 us late\n", Num(flo.late));
  std::string label = std::string(id) + " 2 x 115200 Bd, " +
                      (byteByByte ? "written byte by byte at the character time"
                                  : "what is due written every 1 ms") +
                      ", " + Fmt("%.0f s", o.lineSeconds) + ", list following: ";
  std::string cpu = "n/a", ratios;
  if (mon.ok) {
    cpu = Fmt("%.1f %%", mon.cpuPct);
    if (per.ok) ratios = Fmt("%.2f x the peer", mon.cpuPct / per.cpuPct);
    if (flo.ok)
      ratios += (ratios.empty() ? "" : ", ") + Fmt("%.2f x the floor", mon.cpuPct / flo.cpuPct);
    if (!ratios.empty()) cpu += " (" + ratios + ")";
  }
  std::string pct = flo.ok ? Fmt("%.1f %%", flo.cpuPct) : "n/a";
  rows->push_back({label + "CPU % of a core", cpu,
                   peer ? (per.ok ? Fmt("%.1f %%", per.cpuPct) : "n/a") : "",
                   byteByByte ? "<= 1.15 x the floor" : "<= 1.25 x the floor", pct});
  // Each thread's time on the CPU (schedstat, in ns), over the same span as the figure above
  // (which /proc counts in clock ticks): what the gap to the floor is made of.
  auto threads = [](const LineRun& r, std::initializer_list<const char*> names) {
    if (!r.ok) return std::string("n/a");
    std::string out;
    double sum = 0;
    for (const char* n : names) {
      double v = ThreadPct(r, n);
      out += (out.empty() ? "" : " / ") + (v < 0 ? std::string("-") : Fmt("%.2f", v));
      sum += std::max(v, 0.0);
    }
    return out + (names.size() > 1 ? Fmt(" (%.2f %% in all)", sum) : " %");
  };
  rows->push_back({label + "CPU % of a core by thread: main / reader / delivery",
                   threads(mon, {"ke-mir", "ke-reader", "ke-delivery"}), "", "",
                   threads(flo, {"ke-floor-reader"})});
  std::string wakes = "n/a";
  if (mon.ok) {
    Wakes m = WakesOf(mon, "ke-mir"), rd = WakesOf(mon, "ke-reader"),
          d = WakesOf(mon, "ke-delivery");
    wakes = Fmt("%.0f", m.perSecond) + " / " + Fmt("%.0f", rd.perSecond) + " / " +
            Fmt("%.0f", d.perSecond) + " (" + Fmt("%.2f", rd.perChunk) + " / " +
            Fmt("%.2f per chunk); ", d.perChunk) +
            Fmt("%.0f", static_cast<double>(mon.writes[0]) / mon.seconds) + " + " +
            Fmt("%.0f", static_cast<double>(mon.writes[1]) / mon.seconds);
  }
  Wakes f = WakesOf(flo, "ke-floor-reader");
  rows->push_back(
      {label + "wake-ups per s: main / reader / delivery; writes per s, COM1 + COM2", wakes, "",
       "main <= 60/s, others <= 1 per chunk",
       flo.ok ? Fmt("%.0f", f.perSecond) + Fmt(" (%.2f per chunk)", f.perChunk) : "n/a"});
  if (byteByByte) return;

  // The same feed with the message view following instead of the list: the main thread's
  // cost of the analysis and of the view, against the list's.
  LineRun msg = LineMonitor(o, byteByByte, true);
  if (msg.ok && Trimmed(msg.alarm) != "")
    Note("  monitor, message view: shows \"%s\" lost\n", msg.alarm);
  std::string mlabel = label.substr(0, label.size() - std::string("list following: ").size()) +
                       "message view following: ";
  std::string mcpu = msg.ok ? Fmt("%.1f %%", msg.cpuPct) : "n/a";
  if (msg.ok && mon.ok) mcpu += Fmt(" (%.2f x the list's)", msg.cpuPct / mon.cpuPct);
  rows->push_back(
      {mlabel + "CPU % of a core; lost",
       mcpu + "; " +
           (msg.ok ? (Trimmed(msg.alarm).empty() ? std::string("none") : Trimmed(msg.alarm))
                   : "n/a"),
       "", "nothing lost", ""});
  std::string main = threads(msg, {"ke-mir", "ke-reader", "ke-delivery"});
  double mainMsg = ThreadPct(msg, "ke-mir"), mainList = ThreadPct(mon, "ke-mir");
  if (msg.ok && mon.ok && mainList > 0) main += Fmt("; main %.2f x the list's", mainMsg / mainList);
  rows->push_back({mlabel + "CPU % of a core by thread: main / reader / delivery", main, "",
                   "main <= 0.5 x the list's (a later goal)", ""});
}

int Bench(const Options& o) {
  std::vector<Row> rows;
  if (!o.inprocess.empty()) InProcessRows(o.inprocess, &rows);
  bool peer = o.peer && Peer::Available();
  if (o.peer && !peer) Note("jpnevulator not found: the peer's column stays empty\n");

  if (o.only.find('1') != std::string::npos) {
    Note("feed 1: the highest paced rate kept up with, 3 s trials\n");
    std::string trials;
    double best = o.rate > 0 ? o.rate : SearchRate(o, &trials);
    Note("  %s\n", trials);
    Note("feed 1: %s s at that rate, then as fast as the ptys take it\n", Fmt("%.0f", o.seconds));
    FloodFigures fm = best > 0 ? MonitorFeed(o, best, o.seconds, true) : FloodFigures{};
    FloodFigures fp = peer && best > 0 ? PeerFeed(best, o.seconds) : FloodFigures{};
    FloodFigures om = MonitorFeed(o, 0, o.seconds, true);
    FloodFigures op = peer ? PeerFeed(0, o.seconds) : FloodFigures{};
    auto na = [](const FloodFigures& f, const std::string& v) {
      return f.ok ? v : std::string("n/a");
    };
    auto rate = [&](const FloodFigures& f) {
      return na(f, Fmt("%.2f MB/s", MB(f.feed) / f.feed.seconds));
    };
    auto cpuPerMb = [](const FloodFigures& f) { return f.ok ? f.cpu / MB(f.feed) : -1.0; };
    auto lostMonitor = [&](const FloodFigures& f) {
      if (!f.ok) return std::string("n/a");
      std::string field = Trimmed(f.alarm);
      std::string shown = field.empty() ? std::string("0")
                          : f.lostShown == UINT64_MAX
                              ? "\"" + field + "\" (a port failed)"
                              : "\"" + field + "\" (>= " + Num(f.lostShown) + ")";
      return shown + " shown; " + Num(f.tail.missing) + " missing, " + Num(f.check.mismatched) +
             " differ in the saved " + Num(f.stored) +
             (f.tail.unplaced ? ", " + Num(f.tail.unplaced) + " unplaced" : "");
    };
    // The store keeps only the newest part: what went before it is known lost only through
    // the status line's count.
    auto recorded = [&](const FloodFigures& f) {
      uint64_t sent = f.feed.sent[0] + f.feed.sent[1];
      uint64_t lost = std::min(sent, f.tail.missing + std::min(f.lostShown, sent));
      return na(f, Num(sent - lost) + " of " + Num(sent));
    };
    auto lostPeer = [&](const FloodFigures& f) {
      return na(f, Num(f.check.lost) + " missing, " + Num(f.check.mismatched) + " wrong");
    };
    auto recordedPeer = [&](const FloodFigures& f) {
      return na(f, Num(f.stored) + " of " + Num(f.feed.sent[0] + f.feed.sent[1]));
    };
    auto sent = [&](const FloodFigures& f) { return na(f, Num(f.feed.sent[0] + f.feed.sent[1])); };
    auto lag = [&](const FloodFigures& f) {
      return na(f,
                f.lagSeconds < 0 ? std::string("not within 2 min") : Fmt("%.2f s", f.lagSeconds));
    };
    const std::string recordedLabel =
        "events recorded of sent (sent - missing from the saved tail on - lost shown)";
    std::string paced = "1 paced " + Fmt("%.0f s", o.seconds) + " at " +
                        Fmt("%.0f kB/s", best / 1e3) + " per port: ";
    rows.push_back(
        {"1 highest rate per port kept up with (3 s trials: all carried, drained "
         "within 0.25 s, nothing lost)",
         Fmt("%.0f kB/s", best / 1e3), "", "highest"});
    rows.push_back({paced + "bytes sent (both ports)", sent(fm), peer ? sent(fp) : "", ""});
    rows.push_back({paced + "rate carried", rate(fm), peer ? rate(fp) : "", ""});
    rows.push_back({paced + "backlog left at the feed's end, drained in", lag(fm), "", ""});
    rows.push_back({paced + recordedLabel, recorded(fm), peer ? recordedPeer(fp) : "", "all"});
    rows.push_back({paced + "events lost", lostMonitor(fm), peer ? lostPeer(fp) : "", "0"});
    rows.push_back({paced + "CPU s per MB", na(fm, Fmt("%.4f", cpuPerMb(fm))),
                    peer ? na(fp, Fmt("%.4f", cpuPerMb(fp))) : "", "<= peer / 10"});
    if (fm.ok && fp.ok)
      rows.push_back({paced + "CPU per MB, peer / KE-MIR",
                      Fmt("%.2f x", cpuPerMb(fp) / cpuPerMb(fm)), "", ">= 10 x"});
    rows.push_back({paced + "resident memory, peak",
                    na(fm, Fmt("%.1f MB", static_cast<double>(fm.rssPeakKb) / 1024)),
                    peer ? na(fp, Fmt("%.1f MB", static_cast<double>(fp.rssPeakKb) / 1024)) : "",
                    ""});
    std::string flood = "1 unpaced " + Fmt("%.0f s", o.seconds) + ": ";
    rows.push_back({flood + "bytes sent (both ports)", sent(om), peer ? sent(op) : "", ""});
    rows.push_back({flood + "rate carried (the writers wait for the monitor)", rate(om),
                    peer ? rate(op) : "", ""});
    rows.push_back({flood + "backlog left at the feed's end, drained in", lag(om), "", ""});
    rows.push_back({flood + recordedLabel, recorded(om), peer ? recordedPeer(op) : "", "all"});
    rows.push_back({flood + "events lost", lostMonitor(om), peer ? lostPeer(op) : "", "0"});
    rows.push_back({flood + "CPU s per MB sent", na(om, Fmt("%.4f", cpuPerMb(om))),
                    peer ? na(op, Fmt("%.4f", cpuPerMb(op))) : "", ""});
    rows.push_back({flood + "resident memory, peak",
                    na(om, Fmt("%.1f MB", static_cast<double>(om.rssPeakKb) / 1024)),
                    peer ? na(op, Fmt("%.1f MB", static_cast<double>(op.rssPeakKb) / 1024)) : "",
                    ""});
  }
  if (o.only.find('2') != std::string::npos) {
    Note("feed 2: paced exchange, %s requests and answers\n", Num(o.exchanges));
    ExchangeRun em = ExchangeMonitor(o, true);
    ExchangeRun ep = peer ? ExchangePeer(o, true) : ExchangeRun{};
    ExchangeRun um = ExchangeMonitor(o, false);
    ExchangeRun up = peer ? ExchangePeer(o, false) : ExchangeRun{};
    auto ex = [](const ExchangeRun& r, auto get) { return r.ok ? get(r) : std::string("n/a"); };
    rows.push_back(
        {"2 exchange: bytes sent / recorded",
         ex(em, [](const ExchangeRun& r) { return Num(r.f.sent) + " / " + Num(r.f.recorded); }),
         peer ? ex(ep,
                   [](const ExchangeRun& r) { return Num(r.f.sent) + " / " + Num(r.f.recorded); })
              : "",
         "all"});
    rows.push_back(
        {"2 exchange: bytes lost / wrong",
         ex(em, [](const ExchangeRun& r) { return Num(r.f.missing) + " / " + Num(r.f.wrong); }),
         peer ? ex(ep,
                   [](const ExchangeRun& r) { return Num(r.f.missing) + " / " + Num(r.f.wrong); })
              : "",
         "0 / 0"});
    rows.push_back({"2 exchange: messages out of order",
                    ex(em,
                       [](const ExchangeRun& r) {
                         return Num(static_cast<uint64_t>(r.f.outOfOrder)) + " of " +
                                Num(static_cast<uint64_t>(r.f.messages));
                       }),
                    peer ? ex(ep,
                              [](const ExchangeRun& r) {
                                return Num(static_cast<uint64_t>(r.f.outOfOrder)) + " of " +
                                       Num(static_cast<uint64_t>(r.f.messages));
                              })
                         : "",
                    "0"});
    rows.push_back(
        {"2 exchange: inter-byte time error, median",
         ex(em, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errMedianUs); }),
         peer ? ex(ep, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errMedianUs); }) : "",
         ""});
    rows.push_back(
        {"2 exchange: inter-byte time error, p99",
         ex(em, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errP99Us); }),
         peer ? ex(ep, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errP99Us); }) : "",
         "< 100 us"});
    rows.push_back(
        {"2 exchange: inter-byte time error, max",
         ex(em, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errMaxUs); }),
         peer ? ex(ep, [](const ExchangeRun& r) { return Fmt("%.1f us", r.f.errMaxUs); }) : "",
         ""});
    if (peer && ep.ok)
      rows.push_back({"2 exchange: send-to-stamp delay, median / p99", "(no wall clock)",
                      Fmt("%.0f", ep.f.delayMedianUs) + " / " + Fmt("%.0f us", ep.f.delayP99Us),
                      ""});
    rows.push_back(
        {"2 exchange: sender's own jitter, p99",
         ex(em, [](const ExchangeRun& r) { return Fmt("%.1f us", r.senderP99Us); }),
         peer ? ex(ep, [](const ExchangeRun& r) { return Fmt("%.1f us", r.senderP99Us); }) : "",
         ""});
    // Paced bytes cost wake-ups more than bytes: the total says more than a figure per MB.
    auto cpu = [](const ExchangeRun& r) {
      return Fmt("%.2f s", r.cpu) +
             Fmt(" (%.1f s/MB)", r.cpu / (static_cast<double>(r.bytes) / 1e6));
    };
    rows.push_back({"2 exchange: CPU used", ex(em, cpu), peer ? ex(ep, cpu) : "", ""});
    auto order = [](const ExchangeRun& r) {
      return Num(static_cast<uint64_t>(r.f.outOfOrder)) + " of " +
             Num(static_cast<uint64_t>(r.f.messages)) + ", " + Num(r.f.missing) + " lost";
    };
    rows.push_back({"2 unpaced exchange: messages out of order, bytes lost", ex(um, order),
                    peer ? ex(up, order) : "", "(no target)"});
  }
  if (o.only.find('3') != std::string::npos) {
    Note("feed 3: idle for %s s\n", Num(static_cast<uint64_t>(o.idleSeconds)));
    IdleRun idle = Idle(o, peer);
    // /proc counts CPU time in clock ticks: below one tick over the run reads as zero.
    double tickPct = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / o.idleSeconds;
    auto pct = [&](double v) {
      if (v < 0) return std::string("n/a");
      return v < tickPct / 2 ? Fmt("< %.3f %% (no clock tick used)", tickPct) : Fmt("%.3f %%", v);
    };
    rows.push_back(
        {"3 idle: CPU, % of one core (" + Num(static_cast<uint64_t>(o.idleSeconds)) + " s)",
         pct(idle.monitorPct), idle.peerPct >= 0 ? pct(idle.peerPct) : "", "< 1 %"});
  }
  if (o.only.find('4') != std::string::npos) {
    Note("feed 4: key to screen, %s presses of F8\n", Num(static_cast<uint64_t>(o.keys)));
    KeyRun keys = KeyToScreen(o);
    auto ms = [](const std::vector<double>& v, double p) {
      return v.empty() ? std::string("n/a") : Fmt("%.1f ms", Percentile(v, p));
    };
    rows.push_back({"4 key F8 to cleared screen, no load: median / max",
                    ms(keys.idleMs, 50) + " / " + ms(keys.idleMs, 100), "", ""});
    rows.push_back(
        {"4 key F8 to cleared screen, under flood: median", ms(keys.loadMs, 50), "", ""});
    rows.push_back(
        {"4 key F8 to cleared screen, under flood: max", ms(keys.loadMs, 100), "", "< 50 ms"});
    rows.push_back({"4 flood meanwhile",
                    keys.loadSeconds > 0 ? Fmt("%.2f MB/s", static_cast<double>(keys.loadBytes) /
                                                                1e6 / keys.loadSeconds)
                                         : "n/a",
                    "", ""});
  }
  if (o.only.find('5') != std::string::npos) {
    Note("feed 5: a backlog of %s min of 2 x 115200 Bd behind a dialog, then drained\n",
         Fmt("%g", o.backlogMinutes));
    BacklogRun b = Backlog(o);
    std::string label = "5 backlog of " + Fmt("%g", o.backlogMinutes) +
                        " min of 2 x 115200 Bd (2 x " + Num(b.wanted) +
                        " bytes sent behind a dialog): ";
    uint64_t sent = b.feed.sent[0] + b.feed.sent[1];
    std::string built = Fmt("%.2f s", b.feed.seconds) +
                        (sent < 2 * b.wanted ? " (only " + Num(sent) + " bytes sent)" : "");
    rows.push_back({label + "built in; after Esc, drained (until the threads idle) in, at",
                    b.ok ? built + Fmt("; %.2f s", b.drainSeconds) +
                               Fmt(", %.0f events/s", static_cast<double>(sent) / b.drainSeconds)
                         : "n/a",
                    "", ""});
    rows.push_back({"5 peak resident memory with that backlog (VmHWM)",
                    b.ok ? Fmt("%.1f MB", static_cast<double>(b.hwmKb) / 1024) : "n/a", "", ""});
    std::string field = Trimmed(b.alarm);
    rows.push_back({"5 after the drain: lost shown; saved tail missing / differing",
                    b.ok ? (field.empty() ? std::string("0") : "\"" + field + "\"") + " shown; " +
                               Num(b.tail.Total()) + " / " + Num(b.check.mismatched) +
                               " in the saved " + Num(b.stored)
                         : "n/a",
                    "", "0; 0 / 0"});
  }
  if (o.only.find('6') != std::string::npos) LineRows(o, false, peer, &rows);
  if (o.only.find('7') != std::string::npos) LineRows(o, true, peer, &rows);
  std::printf("\n");
  bool line = o.only.find_first_of("67") != std::string::npos;
  PrintTable(rows, "figure", "KE-MIR", peer ? "jpnevulator" : "peer", "target",
             line ? "floor reader" : nullptr);
  return 0;
}

// ---- Soak ----

int Soak(const Options& o) {
  Monitor m;
  m.keep = o.keep;
  if (!m.Start(Settings(true, true))) {
    Note("monitor did not start\n");
    return 1;
  }
  m.tmux->SendKeys({"F5"});  // follow mode
  PacedSender sender;
  sender.stream[0] = {41};
  sender.stream[1] = {42};
  const double rate = 115200.0 / 10.0;
  std::thread feeder([&] { sender.Run(m.com[0].master, m.com[1].master, rate); });
  uint64_t t0 = MonoNs();
  uint64_t end = t0 + static_cast<uint64_t>(o.soakSeconds) * 1000000000ull;
  ProcFigures start{}, last{};
  double startAt = 0;
  long rssMax = 0;
  int fdsMax = 0;
  std::string alarmSeen;
  double cpu0 = ReadProc(m.pid).cpuSeconds;
  int minute = 0;
  while (MonoNs() < end && m.Alive()) {
    SleepMs(1000);
    double at = static_cast<double>(MonoNs() - t0) / 1e9;
    last = ReadProc(m.pid);
    if (!start.ok && at >= 10) {
      start = last;
      startAt = at;
    }
    rssMax = std::max(rssMax, last.rssKb);
    fdsMax = std::max(fdsMax, last.fds);
    if (static_cast<int>(at) % 10 == 0) {
      std::string alarm = m.AlarmField();
      if (alarm.find_first_not_of(' ') != std::string::npos && alarmSeen.empty())
        alarmSeen = alarm + Fmt(" at %.0f s", at);
    }
    if (static_cast<int>(at) / 60 > minute) {
      minute = static_cast<int>(at) / 60;
      std::fprintf(stderr, "soak %3d min: rss %ld kB, fds %d, cpu %.1f s, sent %llu + %llu\n",
                   minute, last.rssKb, last.fds, last.cpuSeconds - cpu0,
                   static_cast<unsigned long long>(sender.sent[0].load()),
                   static_cast<unsigned long long>(sender.sent[1].load()));
    }
  }
  sender.stop.store(true);
  feeder.join();
  double seconds = static_cast<double>(MonoNs() - t0) / 1e9;
  bool alive = m.Alive();
  FloodResult f;
  f.sent[0] = sender.sent[0].load();
  f.sent[1] = sender.sent[1].load();
  f.seconds = seconds;
  std::vector<Row> rows;
  rows.push_back(
      {"duration", Fmt("%.0f s", seconds), "", Num(static_cast<uint64_t>(o.soakSeconds)) + " s"});
  rows.push_back({"monitor still running", alive ? "yes" : "no", "", "yes"});
  if (alive) {
    WaitQuiet(m.pid, m.com[0].slave, m.com[1].slave);
    ProcFigures endFig = ReadProc(m.pid);
    std::string alarm = m.AlarmField();
    const Stream s[2] = {sender.stream[0], sender.stream[1]};
    std::vector<CapRecord> cap;
    bool saved = m.Save(m.dir + "/SOAK.TXT") && ReadCaptureFile(m.dir + "/SOAK.KMR", &cap);
    FloodCheck c = saved ? CheckTail(FromCapture(cap), f, s) : FloodCheck{};
    TailLoss tail = saved ? MeasureTail(FromCapture(cap), f, s) : TailLoss{};
    rows.push_back({"bytes sent (COM1 + COM2)", Num(f.sent[0]) + " + " + Num(f.sent[1]), "",
                    "2 x 11520 per s"});
    rows.push_back({"lost shown in the status line",
                    alarmSeen.empty() && alarm.find_first_not_of(' ') == std::string::npos
                        ? "none"
                        : (alarmSeen.empty() ? alarm : alarmSeen),
                    "", "none"});
    rows.push_back({"saved capture: events / differing from the sent tail / missing in it",
                    saved ? Num(cap.size()) + " / " + Num(c.mismatched) + " / " + Num(tail.Total())
                          : "not saved",
                    "", "0 / 0"});
    rows.push_back({"resident memory at " + Fmt("%.0f s", startAt) + " / at the end / max",
                    Num(static_cast<uint64_t>(start.rssKb)) + " / " +
                        Num(static_cast<uint64_t>(endFig.rssKb)) + " / " +
                        Num(static_cast<uint64_t>(rssMax)) + " kB",
                    "", "flat"});
    rows.push_back({"open fds at start / at the end / max",
                    Num(static_cast<uint64_t>(start.fds)) + " / " +
                        Num(static_cast<uint64_t>(endFig.fds)) + " / " +
                        Num(static_cast<uint64_t>(fdsMax)),
                    "", "no growth"});
    rows.push_back(
        {"CPU, % of one core", Fmt("%.2f %%", (endFig.cpuSeconds - cpu0) / seconds * 100), "", ""});
    m.End();
  }
  std::printf("\n");
  PrintTable(rows, "soak: paced 2 x 115200 Bd, follow mode, overflow rule on", "KE-MIR", "",
             "target");
  return alive ? 0 : 1;
}

const char* const kUsage =
    "usage: ke-e2e-bench [options]     the feeds below, one table\n"
    "       ke-e2e-bench --soak S      S seconds of paced line-rate traffic, its own table\n"
    "  --inprocess FILE.json  Google Benchmark figures to put on top\n"
    "  --only DIGITS          which feeds (default 1234567):\n"
    "     1 highest paced rate kept up with, --seconds at it, then --seconds unpaced\n"
    "     2 --exchanges paced and unpaced request/answer exchanges\n"
    "     3 --idle seconds without traffic\n"
    "     4 --keys presses of F8, without and under a flood\n"
    "     5 a backlog of --backlog minutes of 2 x 115200 Bd behind a dialog, drained\n"
    "     6 --line seconds of 2 x 115200 Bd, what is due written every 1 ms\n"
    "     7 --line seconds of 2 x 115200 Bd, written byte by byte\n"
    "       (6 and 7 also run the floor reader, ke-floor-reader, on the same feed)\n"
    "  --seconds S (10)  --exchanges N (2000)  --idle S (30)  --keys N (20)\n"
    "  --line S (15)  --backlog MIN (10)  --rate BYTES_PER_S (feed 1: no search)\n"
    "  --no-peer          without jpnevulator\n"
    "  --message-view     feeds 1 and 5 with the message view open (F11); feed 6 always\n"
    "                     runs the monitor a second time with it\n"
    "  --keep             leave the monitor's directories for a look\n";

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--inprocess")
      o.inprocess = next();
    else if (a == "--seconds")
      o.seconds = std::atof(next());
    else if (a == "--exchanges")
      o.exchanges = std::atoi(next());
    else if (a == "--idle")
      o.idleSeconds = std::atoi(next());
    else if (a == "--keys")
      o.keys = std::atoi(next());
    else if (a == "--no-peer")
      o.peer = false;
    else if (a == "--soak")
      o.soakSeconds = std::atoi(next());
    else if (a == "--only")
      o.only = next();
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--message-view")
      o.messageView = true;
    else if (a == "--rate")
      o.rate = std::atof(next());
    else if (a == "--line")
      o.lineSeconds = std::atof(next());
    else if (a == "--backlog")
      o.backlogMinutes = std::atof(next());
    else {
      std::fprintf(a == "--help" ? stdout : stderr, "%s", kUsage);
      return a == "--help" ? 0 : 2;
    }
  }
  if (!TmuxSession::Available()) {
    std::fprintf(stderr, "ke-e2e-bench: tmux is not installed\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  return o.soakSeconds > 0 ? Soak(o) : Bench(o);
}
