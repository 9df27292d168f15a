// How soon after the frame gap that ended it a message is in the pipe (`--record -`): feeders
// write messages into the ports' pseudo-terminals as a line would carry them at 115200 Bd (a
// message whole once its last character is done, the next one after a pause longer than the
// frame gap), and this thread reads the stream and finds each message's packet by the number
// it carries. A message's latency is the time its packet was read less its write and the
// frame gap (1.75 ms): what the monitor could not have known sooner. First a quiet line (one
// port, long pauses: nothing but the monitor's own timing ends a message), then both ports
// busy with a thread spinning per CPU beside them. A message that comes as more than one
// packet, or within another, is counted as not whole.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "journal_bench.h"

namespace {

constexpr uint64_t kMs = 1000000u;
constexpr uint64_t kCharNs = 86806;         // 115200 Bd 8N1
constexpr uint64_t kGapNs = 1750000;        // the frame gap above 19200 Bd
constexpr uint8_t kTag = 0xC0;              // a message's first byte: the tag and its port
constexpr uint64_t kSettleNs = 1000 * kMs;  // after the last write, the wait for its packet

std::string Fmt(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// A message: the tag with its port, a 24-bit number, then bytes that follow from the number.
std::vector<uint8_t> Message(int com, uint32_t seq, size_t length) {
  std::vector<uint8_t> m(length);
  m[0] = static_cast<uint8_t>(kTag | com);
  for (size_t i = 1; i < length; ++i)
    m[i] = i < 4 ? static_cast<uint8_t>(seq >> (8 * (i - 1))) : static_cast<uint8_t>(seq * 7 + i);
  return m;
}

struct Sent {
  uint64_t writeNs;
  std::vector<uint8_t> bytes;
};

// The messages written and not yet found, by port and number.
class Ledger {
 public:
  void Add(int com, uint32_t seq, uint64_t writeNs, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(mu_);
    sent_[Key(com, seq)] = {writeNs, std::move(bytes)};
    ++written_;
  }
  // A data packet of port com: true with the message's write time when it is one whole.
  bool Find(int com, const uint8_t* p, size_t n, uint64_t* writeNs) {
    if (n < 4 || p[0] != (kTag | com)) return false;
    uint32_t seq = p[1] | p[2] << 8 | static_cast<uint32_t>(p[3]) << 16;
    std::lock_guard<std::mutex> g(mu_);
    auto it = sent_.find(Key(com, seq));
    if (it == sent_.end() || it->second.bytes.size() != n ||
        !std::equal(p, p + n, it->second.bytes.begin()))
      return false;
    *writeNs = it->second.writeNs;
    sent_.erase(it);
    return true;
  }
  uint64_t Written() {
    std::lock_guard<std::mutex> g(mu_);
    return written_;
  }
  uint64_t LastWriteNs() {
    std::lock_guard<std::mutex> g(mu_);
    return lastNs_;
  }
  void Wrote(uint64_t ns) {
    std::lock_guard<std::mutex> g(mu_);
    lastNs_ = ns;
  }

 private:
  static uint32_t Key(int com, uint32_t seq) { return static_cast<uint32_t>(com) << 24 | seq; }
  std::mutex mu_;
  std::map<uint32_t, Sent> sent_;
  uint64_t written_ = 0, lastNs_ = 0;
};

// One port's far end: messages of lo..hi bytes after pauses of pauseLo..pauseHi, at most
// `most` of them, none after untilNs.
struct FeedPlan {
  size_t lo, hi;
  uint64_t pauseLo, pauseHi;
  uint64_t most, untilNs;
};

void Feed(const BenchPty& pty, int com, const FeedPlan& plan, Ledger& ledger) {
  std::mt19937 rng(static_cast<uint32_t>(com * 7919));
  uint64_t lineFree = BenchMonoNs();
  for (uint32_t seq = 0; seq < plan.most; ++seq) {
    size_t length = std::uniform_int_distribution<size_t>(plan.lo, plan.hi)(rng);
    uint64_t pause = std::uniform_int_distribution<uint64_t>(plan.pauseLo, plan.pauseHi)(rng);
    // Late (the feeder was held up) only ever makes the pause longer.
    uint64_t at = std::max(lineFree + pause + length * kCharNs, BenchMonoNs());
    if (at > plan.untilNs) return;
    BenchSleepUntil(at);
    std::vector<uint8_t> m = Message(com, seq, length);
    uint64_t t = BenchMonoNs();
    ledger.Add(com, seq, t, m);
    pty.Write(m.data(), m.size());
    ledger.Wrote(t);
    lineFree = t;
  }
}

struct Latencies {
  std::vector<double> ms;
  uint64_t written = 0;
};

// Reads the stream until every feeder is done and the last message had time to arrive.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd) {}
  void Until(Ledger& ledger, const std::atomic<int>& feeding, Latencies* out) {
    while (ReadOnce(ledger, out))
      if (feeding.load() == 0 && BenchMonoNs() > ledger.LastWriteNs() + kSettleNs) break;
    out->written = ledger.Written();
  }
  // What the stream has within 5 ms; false at its end.
  bool ReadOnce(Ledger& ledger, Latencies* out) {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, 5) != 1) return true;
    uint64_t readNs = BenchMonoNs();
    ssize_t n = read(fd_, buf_, sizeof buf_);
    if (n <= 0) return false;
    stream_.insert(stream_.end(), buf_, buf_ + n);
    Blocks(ledger, readNs, out);
    return true;
  }

 private:
  // Whole blocks: each enhanced packet of data whose payload is one whole message.
  void Blocks(Ledger& ledger, uint64_t readNs, Latencies* out) {
    while (stream_.size() - parsed_ >= 12) {
      const uint8_t* b = stream_.data() + parsed_;
      uint32_t len = Le32(b + 4);
      if (len < 12 || stream_.size() - parsed_ < len) break;
      if (Le32(b) == 6 && len >= 40) {
        int com = static_cast<int>(Le32(b + 8)) + 1;
        uint32_t captured = Le32(b + 20);
        uint64_t writeNs;
        if (captured > 12 && 28 + captured <= len &&
            ledger.Find(com, b + 40, captured - 12, &writeNs))
          out->ms.push_back(static_cast<double>(static_cast<int64_t>(readNs - writeNs - kGapNs)) /
                            1e6);
      }
      parsed_ += len;
    }
  }
  static uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }

  int fd_;
  std::vector<uint8_t> stream_;
  size_t parsed_ = 0;
  uint8_t buf_[65536];
};

// Voluntary context switches of the monitor's threads that take part (reader, delivery, the
// journal's writer), or of the writer alone: their wake-ups.
uint64_t Wakeups(pid_t pid, bool writerOnly = false) {
  uint64_t n = 0;
  std::error_code ec;
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
    std::string comm;
    std::ifstream(e.path() / "comm") >> comm;
    if (comm != "ke-journal" && (writerOnly || (comm != "ke-reader" && comm != "ke-delivery")))
      continue;
    std::ifstream status(e.path() / "status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind("voluntary_ctxt_switches:", 0) == 0)
        n += std::strtoull(l.c_str() + 24, nullptr, 10);
  }
  return n;
}

// The monitor's CPU time so far (user and system), in ns.
uint64_t CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14) ticks += std::strtoull(f.c_str(), nullptr, 10);
  return ticks * (1000000000u / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

// Threads that spin beside the monitor, in a process of their own.
[[noreturn]] void Spin() {
  volatile uint64_t x = 0;
  for (;;) x = x + 1;
}

class Hogs {
 public:
  explicit Hogs(int n) {
    if (n <= 0) return;
    pid_ = fork();
    if (pid_ != 0) return;
    std::vector<std::thread> t;
    for (int i = 1; i < n; ++i) t.emplace_back(Spin);
    Spin();
  }
  ~Hogs() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Hogs(const Hogs&) = delete;
  Hogs& operator=(const Hogs&) = delete;

 private:
  pid_t pid_ = -1;
};

std::string Figures(const Latencies& l) {
  if (l.ms.empty()) return "none arrived";
  std::vector<double> ms = l.ms;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  };
  return Fmt("%.2f", at(0.5)) + " / " + Fmt("%.2f", at(0.99)) + " / " + Fmt("%.2f ms", ms.back()) +
         " (" + std::to_string(ms.size()) + " messages, " + std::to_string(l.written - ms.size()) +
         " not whole)";
}

// Messages on the ports as the plans say, the stream read meanwhile.
Latencies Run(const BenchPty* ptys, const std::vector<FeedPlan>& plans, StreamReader& reader) {
  Ledger ledger;
  std::atomic<int> feeding{static_cast<int>(plans.size())};
  std::vector<std::thread> feeders;
  for (size_t i = 0; i < plans.size(); ++i)
    feeders.emplace_back([&, i] {
      Feed(ptys[i], static_cast<int>(i) + 1, plans[i], ledger);
      --feeding;
    });
  Latencies l;
  reader.Until(ledger, feeding, &l);
  for (std::thread& t : feeders) t.join();
  return l;
}

}  // namespace

void BenchPipe(int quietSamples, double busySeconds, int hogs, std::vector<BenchRow>* rows) {
  BenchDir dir(false);
  BenchPty ptys[2];
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  Monitor m(dir.Path(),
            {"--com1", ptys[0].path, "--com2", ptys[1].path, "--no-screen", "--record", "-"},
            fds[1]);
  close(fds[1]);
  StreamReader reader(fds[0]);

  uint64_t idle0 = Wakeups(m.Pid()), t0 = BenchMonoNs();
  usleep(3000000);
  double idlePerS =
      static_cast<double>(Wakeups(m.Pid()) - idle0) * 1e9 / static_cast<double>(BenchMonoNs() - t0);

  // One port, 4 to 32 bytes, 40 to 80 ms apart.
  uint64_t quiet0 = Wakeups(m.Pid()), quietCpu0 = CpuNs(m.Pid()), quietT0 = BenchMonoNs();
  FeedPlan quietPlan{4, 32, 40 * kMs, 80 * kMs, static_cast<uint64_t>(quietSamples), UINT64_MAX};
  Latencies quiet = Run(ptys, {quietPlan}, reader);
  double perMessage = static_cast<double>(Wakeups(m.Pid()) - quiet0) /
                      static_cast<double>(std::max<uint64_t>(1, quiet.written));
  double quietCpu = static_cast<double>(CpuNs(m.Pid()) - quietCpu0) /
                    static_cast<double>(BenchMonoNs() - quietT0);

  // Both ports, 4 to 64 bytes, 4 to 12 ms apart, beside a spinning thread per CPU.
  Latencies busy;
  uint64_t busy0 = Wakeups(m.Pid()), busyCpu0 = CpuNs(m.Pid()), busyT0 = BenchMonoNs();
  {
    Hogs h(hogs);
    FeedPlan busyPlan{4,          64,
                      4 * kMs,    12 * kMs,
                      UINT64_MAX, BenchMonoNs() + static_cast<uint64_t>(busySeconds * 1e9)};
    busy = Run(ptys, {busyPlan, busyPlan}, reader);
  }
  double perBusyMessage = static_cast<double>(Wakeups(m.Pid()) - busy0) /
                          static_cast<double>(std::max<uint64_t>(1, busy.written));
  double busyCpu =
      static_cast<double>(CpuNs(m.Pid()) - busyCpu0) / static_cast<double>(BenchMonoNs() - busyT0);

  // A flood on one port for 2 s (what is due written every millisecond): one message that
  // goes on, cut every 50 ms.
  uint64_t flood0 = Wakeups(m.Pid(), true), floodT0 = BenchMonoNs();
  {
    std::atomic<bool> done{false};
    std::thread drain([&] {
      Ledger none;
      Latencies ignored;
      while (!done.load() && reader.ReadOnce(none, &ignored)) {
      }
    });
    uint8_t bytes[64];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
    uint64_t sent = 0;
    for (uint64_t ms = 1; ms <= 2000; ++ms) {
      BenchSleepUntil(floodT0 + ms * kMs);
      uint64_t due = ms * 11520 / 1000;
      ptys[0].Write(bytes, due - sent);
      sent = due;
    }
    done = true;
    drain.join();
  }
  double floodWakesPerS = static_cast<double>(Wakeups(m.Pid(), true) - flood0) * 1e9 /
                          static_cast<double>(BenchMonoNs() - floodT0);
  m.End();
  close(fds[0]);

  rows->push_back(
      {"a message's packet in the pipe (--record -) after the frame gap that ended it, "
       "a quiet line: median / p99 / max",
       Figures(quiet), "within 20 ms"});
  rows->push_back({"  the same, both ports busy beside " + std::to_string(hogs) +
                       " spinning threads: median / p99 / max",
                   Figures(busy), "within 20 ms"});
  rows->push_back(
      {"  wake-ups of the reader, delivery and writer threads: idle per second / per "
       "message on the quiet line / on the busy lines",
       Fmt("%.1f", idlePerS) + " / " + Fmt("%.1f", perMessage) + " / " +
           Fmt("%.1f", perBusyMessage),
       ""});
  rows->push_back(
      {"  wake-ups of the writer per second during a flood on one port (115200 Bd, 2 s)",
       Fmt("%.0f", floodWakesPerS), ""});
  rows->push_back({"  the monitor's CPU on the quiet line / on the busy lines",
                   Fmt("%.2f %%", 100 * quietCpu) + " / " + Fmt("%.2f %% of a core", 100 * busyCpu),
                   ""});
}
