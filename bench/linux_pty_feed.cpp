// Feeds of the Linux machine on two pseudo-terminals, with the real capture code installed
// and a consumer draining the ring as the main loop does. Prints its figures:
//   sustained   both ports as fast as the machine carries them
//   1 MB/s      both ports at 1 MB/s each, paced every millisecond
//   line        both ports at 115200 Bd, 12 bytes every 1.04 ms: the reader's cost per round
//   paced       one byte every 1 ms: recorded inter-byte times against the sender's
//   exchange    115200 Bd request/answer pairs, paced at the line rate and unpaced
// Usage: ke-bench-linux [seconds of the sustained feed, default 5] [only: sustained, 1mb,
//        line, paced, exchange]
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "capture/event.h"
#include "capture/ring.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/linux/linux_machine.h"

namespace {

constexpr double kClockNs = 1e9 / 1193182.0;

void SpinUntil(uint64_t ns) {
  while (BenchMonoNs() < ns) {
  }
}

struct Event {
  int port;
  uint8_t data;
  int64_t clocks;  // timer clocks since the first event taken
};

// Two ptys, a Linux machine with the capture code programmed at 115200 Bd 8N1, and the
// consumer.
class Rig {
 public:
  BenchPty pty[2];
  LinuxMachine m;
  std::vector<Event> events;
  uint64_t consumerCpuNs = 0;
  bool keep = true;  // record every event (else count only)
  uint64_t taken[2] = {0, 0};

  Rig() {
    CfgReset();
    CapRingInit();
    cfgSettings.baudIndex = 8;
    cfgSettings.parityIndex = 2;
    cfgSettings.dataBitsIndex = 1;
    m.Open({pty[0].path, pty[1].path});
    HwInstall(&m);
    m.SetRing(&capRing.head, &capRing.tail, CAP_RING_SIZE);
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    m.Start();
  }
  ~Rig() {
    SerRemoveHandlers();
    SerRestoreUarts();
    m.Shutdown();
    HwInstall(nullptr);
  }

  // Drains the ring until done() holds and the ring has been empty for quietMs.
  template <class Done>
  void Consume(Done done, int quietMs = 50) {
    uint64_t cpu0 = BenchThreadCpuNs();
    uint64_t lastEvent = BenchMonoNs();
    for (;;) {
      m.ClearWakeup();
      bool any = false;
      while (!CapRingIsEmpty()) {
        uint8_t data;
        uint16_t flags, timer;
        CapRingPeek(&data, &flags, &timer);
        CapRingAdvance();
        Take(data, flags, timer);
        any = true;
      }
      // As the main loop does: delivery waits for room once the ring was full.
      if (any) m.RoomInRing();
      uint64_t now = BenchMonoNs();
      if (any) lastEvent = now;
      if (done() && now - lastEvent > static_cast<uint64_t>(quietMs) * 1000000) break;
      pollfd pf{m.WakeupFd(), POLLIN, 0};
      poll(&pf, 1, 5);
    }
    consumerCpuNs += BenchThreadCpuNs() - cpu0;
  }

  uint64_t Dropped() const {
    return capRing.dropped[0].load() + capRing.dropped[1].load() + m.PortStatus(1).queueDropped +
           m.PortStatus(2).queueDropped;
  }
  uint64_t CaptureCpuNs() const {
    LinuxStats s = m.Stats();
    return s.readerCpuNs + s.deliveryCpuNs;
  }

 private:
  bool haveLast_ = false;
  uint16_t lastTimer_ = 0;
  int64_t clocks_ = 0;

  void Take(uint8_t data, uint16_t flags, uint16_t timer) {
    int port = (flags & CAP_COM2) ? 2 : 1;
    ++taken[port - 1];
    if (haveLast_)
      clocks_ += static_cast<int32_t>(static_cast<uint32_t>(flags & CAP_DELTA_MASK) * 65536u +
                                      lastTimer_ - timer);
    haveLast_ = true;
    lastTimer_ = timer;
    if (keep) events.push_back({port, data, clocks_});
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void PrintFeed(const char* name, Rig& rig, const uint64_t sent[2], const uint64_t sentRaw[2],
               double seconds, uint64_t cpu0) {
  uint64_t total = sent[0] + sent[1];
  uint64_t taken = rig.taken[0] + rig.taken[1];
  double mb = total / 1e6;
  double cpu = (rig.CaptureCpuNs() - cpu0) / 1e9;
  std::printf(
      "%s: %.1f s, sent %llu + %llu bytes (%.2f MB/s per port), events queued %llu + %llu,"
      " dropped %llu (ring full %llu, delivery queue full %llu), lost %lld\n",
      name, seconds, (unsigned long long)sent[0], (unsigned long long)sent[1],
      sent[0] / 1e6 / seconds, (unsigned long long)rig.taken[0], (unsigned long long)rig.taken[1],
      (unsigned long long)rig.Dropped(),
      (unsigned long long)(capRing.dropped[0].load() + capRing.dropped[1].load()),
      (unsigned long long)(rig.m.PortStatus(1).queueDropped + rig.m.PortStatus(2).queueDropped),
      (long long)total - (long long)taken);
  std::printf(
      "  capture path (reader + delivery with handlers) %.3f CPU s = %.4f CPU s/MB;"
      " consumer %.4f CPU s/MB\n",
      cpu, cpu / mb, rig.consumerCpuNs / 1e9 / mb);
  uint64_t reads = rig.m.PortStatus(1).reads + rig.m.PortStatus(2).reads;
  LinuxStats st = rig.m.Stats();
  LinuxPortStatus p1 = rig.m.PortStatus(1), p2 = rig.m.PortStatus(2);
  std::printf("  read %llu + %llu bytes, queued %llu + %llu, delivered %llu, port changes %u\n",
              (unsigned long long)p1.bytesRead, (unsigned long long)p2.bytesRead,
              (unsigned long long)p1.charsQueued, (unsigned long long)p2.charsQueued,
              (unsigned long long)st.delivered, rig.m.StatusChanges());
  // Bytes that never reached the reader: with PARMRK the tty doubles every FF, so the reader
  // should see sentRaw bytes. Anything missing was read by another process that opened the
  // same pseudo-terminal (as root, TIOCEXCL does not keep it out).
  int64_t stolen = static_cast<int64_t>(sentRaw[0] + sentRaw[1]) -
                   static_cast<int64_t>(p1.bytesRead + p2.bytesRead);
  if (stolen != 0)
    std::printf(
        "  WARNING: %lld bytes never reached this reader (another process has the pty open)\n",
        (long long)stolen);
  std::printf(
      "  %.0f bytes per read, %llu delivery wake-ups; reader %.3f CPU s (%.0f ns per read),"
      " delivery %.3f CPU s (%.0f ns per delivered character)\n",
      reads ? double(total) / reads : 0.0, (unsigned long long)st.deliveryWakes,
      st.readerCpuNs / 1e9, reads ? double(st.readerCpuNs) / reads : 0.0, st.deliveryCpuNs / 1e9,
      st.delivered ? double(st.deliveryCpuNs) / st.delivered : 0.0);
}

// Both ports from their own writer threads, in blocks; interval 0 is as fast as the ptys take
// them, else one block per interval on an absolute schedule.
int64_t Feed(const char* name, double seconds, size_t block, uint64_t intervalNs) {
  Rig rig;
  rig.keep = false;
  uint64_t sent[2] = {0, 0}, sentRaw[2] = {0, 0};
  std::atomic<int> running{2};
  uint64_t cpu0 = rig.CaptureCpuNs();
  uint64_t t0 = BenchMonoNs();
  uint64_t end = t0 + static_cast<uint64_t>(seconds * 1e9);
  std::thread writers[2];
  for (int p = 0; p < 2; ++p) {
    writers[p] = std::thread([&, p] {
      std::vector<uint8_t> buf(block);
      size_t ffs = 0;
      for (size_t i = 0; i < block; ++i) {
        buf[i] = static_cast<uint8_t>(i * 7 + p);
        ffs += buf[i] == 0xFF;
      }
      uint64_t next = t0;
      while (BenchMonoNs() < end) {
        if (intervalNs) {
          next += intervalNs;
          BenchSleepUntil(next);
        }
        rig.pty[p].Write(buf.data(), buf.size());
        sent[p] += buf.size();
        sentRaw[p] += buf.size() + ffs;
      }
      running.fetch_sub(1);
    });
  }
  rig.Consume([&] { return running.load() == 0; }, 200);
  for (auto& w : writers) w.join();
  PrintFeed(name, rig, sent, sentRaw, seconds, cpu0);
  return static_cast<int64_t>(sent[0] + sent[1] - rig.taken[0] - rig.taken[1]);
}

void Paced() {
  Rig rig;
  const int n = 3000;
  std::vector<uint64_t> sentNs(n);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    uint64_t next = BenchMonoNs() + 10000000;
    for (int i = 0; i < n; ++i) {
      BenchSleepUntil(next);
      uint8_t b = static_cast<uint8_t>(i);
      sentNs[i] = BenchMonoNs();
      rig.pty[0].Write(&b, 1);
      next += 1000000;
    }
    done.store(true);
  });
  rig.Consume([&] { return done.load(); });
  sender.join();
  std::vector<double> err;
  for (size_t i = 1; i < rig.events.size() && i < sentNs.size(); ++i) {
    double rec = (rig.events[i].clocks - rig.events[i - 1].clocks) * kClockNs;
    double snd = static_cast<double>(sentNs[i] - sentNs[i - 1]);
    err.push_back(std::fabs(rec - snd));
  }
  std::printf(
      "paced, one byte every 1 ms: %zu bytes sent, %zu events; inter-byte time error"
      " median %.1f us, p99 %.1f us, max %.1f us\n",
      sentNs.size(), rig.events.size(), Percentile(err, 0.5) / 1e3, Percentile(err, 0.99) / 1e3,
      Percentile(err, 1.0) / 1e3);
}

// COM1 sends a 16-byte request, COM2 answers 16 bytes 200 us after its last byte; paced at
// 115200 Bd byte by byte, or each message in one write.
void Exchange(bool paced) {
  Rig rig;
  const int rounds = 2000, len = 16;
  const uint64_t charNs = 86806;  // 10 bits at 115200 Bd
  struct Sent {
    int port;
    uint64_t ns;
  };
  std::vector<Sent> sent;
  sent.reserve(rounds * 2 * len);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    uint8_t req[len], resp[len];
    for (int j = 0; j < len; ++j) {
      req[j] = static_cast<uint8_t>(j);
      resp[j] = static_cast<uint8_t>(0x80 + j);
    }
    uint64_t t = BenchMonoNs() + 10000000;
    for (int r = 0; r < rounds; ++r) {
      if (paced) {
        for (int j = 0; j < len; ++j) {
          t += charNs;
          SpinUntil(t);
          sent.push_back({1, BenchMonoNs()});
          rig.pty[0].Write(&req[j], 1);
        }
        t += 200000;
        for (int j = 0; j < len; ++j) {
          t += charNs;
          SpinUntil(t);
          sent.push_back({2, BenchMonoNs()});
          rig.pty[1].Write(&resp[j], 1);
        }
      } else {
        SpinUntil(t);
        uint64_t now = BenchMonoNs();
        for (int j = 0; j < len; ++j) sent.push_back({1, now});
        rig.pty[0].Write(req, len);
        now = BenchMonoNs();
        for (int j = 0; j < len; ++j) sent.push_back({2, now});
        rig.pty[1].Write(resp, len);
        t = BenchMonoNs();
      }
      t += 1000000;  // the next poll a millisecond later
    }
    done.store(true);
  });
  rig.Consume([&] { return done.load(); });
  sender.join();
  size_t n = std::min(rig.events.size(), sent.size());
  int wrong = 0;
  for (int msg = 0; msg < rounds * 2; ++msg) {
    bool ok = true;
    for (int j = 0; j < len; ++j) {
      size_t k = static_cast<size_t>(msg * len + j);
      if (k >= n || rig.events[k].port != sent[k].port ||
          rig.events[k].data != (sent[k].port == 1 ? j : 0x80 + j))
        ok = false;
    }
    if (!ok) ++wrong;
  }
  // Recorded against sent time, both from the first byte, less the constant latency (the
  // median difference).
  std::vector<double> diff, err;
  for (size_t k = 0; k < n; ++k)
    diff.push_back(rig.events[k].clocks * kClockNs - static_cast<double>(sent[k].ns - sent[0].ns));
  double offset = Percentile(diff, 0.5);
  for (double d : diff) err.push_back(std::fabs(d - offset));
  std::printf(
      "exchange %s: %d messages of %d bytes, %zu events, dropped %llu, messages out of"
      " true order %d; byte time error median %.1f us, p99 %.1f us\n",
      paced ? "at 115200 Bd, paced" : "unpaced", rounds * 2, len, rig.events.size(),
      (unsigned long long)rig.Dropped(), wrong, Percentile(err, 0.5) / 1e3,
      Percentile(err, 0.99) / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (seconds <= 0) seconds = 5.0;
  std::string only = argc > 2 ? argv[2] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (only.empty() || only == "sustained") {
    // The highest paced rate without a lost event, then the overload of unpaced writes.
    for (int perMs : {1500, 2000, 3000, 4000}) {
      char name[96];
      std::snprintf(name, sizeof name, "sustained %.1f MB/s on each port (%d bytes every 1 ms)",
                    perMs / 1000.0, perMs);
      if (Feed(name, seconds, static_cast<size_t>(perMs), 1000000) != 0) break;
    }
    Feed("overload, unpaced 4 KB writes on both ports", seconds, 4096, 0);
  }
  if (only.empty() || only == "1mb")
    Feed("1 MB/s on each port (1000 bytes every 1 ms)", 10.0, 1000, 1000000);
  if (only.empty() || only == "line")
    Feed("2 x 115200 Bd (12 bytes every 1.04 ms on each port)", seconds, 12, 1041667);
  if (only.empty() || only == "paced") Paced();
  if (only.empty() || only == "exchange") {
    Exchange(true);
    Exchange(false);
  }
  return 0;
}
