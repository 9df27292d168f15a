// A driver's modem lines for tests, behind the watch's ioctl layer (TtyModemIo): the lines,
// their change counters, and a TIOCMIWAIT that blocks in the kernel (poll on a pipe) until a
// change after it began, so that a signal ends it as it ends the real one. Given a device's
// path, it answers only for fds open on that device; others have no modem lines (ENOTTY),
// as a pseudo-terminal has none.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/linux/ports/modem_watch.h"

struct FakeModem {
  std::mutex mu;
  std::condition_variable cv;
  int tiocm = 0;
  TtyModemCounts counts;
  uint64_t gen = 0;
  int pipe[2] = {-1, -1};
  int getErr = 0, waitErr = 0, countsErr = 0;
  int getEintr = 0;  // so many TIOCMGETs are interrupted first
  bool gone = false;
  int atEntry = -1;       // lines set as the next wait begins, before it notes the counters
  bool holdGets = false;  // TIOCMGET takes until released (a USB round trip)
  bool inGet = false;
  int waits = 0, gets = 0;
  std::string device;  // under mu; "": every fd is the device

  explicit FakeModem(std::string path = "") : device(std::move(path)) {
    EXPECT_EQ(pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~FakeModem() {
    close(pipe[0]);
    close(pipe[1]);
  }
  static FakeModem& Of(void* ctx) { return *static_cast<FakeModem*>(ctx); }

  // New lines; every line that differs counts one change, extra counts changes that came and
  // went besides.
  void Set(int lines, TtyModemCounts extra = {}) {
    std::lock_guard<std::mutex> g(mu);
    SetLocked(lines, extra);
    Poke();
  }
  void SetLocked(int lines, TtyModemCounts extra) {
    int diff = tiocm ^ lines;
    counts.cts += ((diff & TIOCM_CTS) ? 1 : 0) + extra.cts;
    counts.dsr += ((diff & TIOCM_DSR) ? 1 : 0) + extra.dsr;
    counts.dcd += ((diff & TIOCM_CAR) ? 1 : 0) + extra.dcd;
    counts.rng += ((diff & TIOCM_RNG) ? 1 : 0) + extra.rng;
    tiocm = lines;
    ++gen;
  }
  void Poke() {
    ssize_t r = write(pipe[1], "x", 1);
    (void)r;
  }
  void Unplug() {
    std::lock_guard<std::mutex> g(mu);
    gone = true;
    Poke();
  }
  void ReleaseGets() {
    std::lock_guard<std::mutex> g(mu);
    holdGets = false;
    cv.notify_all();
  }

  bool Mine(int fd) const {
    if (device.empty()) return true;
    char link[256];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<size_t>(n)) == device;
  }

  static int Get(void* ctx, int fd, int* out) {
    FakeModem& k = Of(ctx);
    std::unique_lock<std::mutex> g(k.mu);
    if (!k.Mine(fd)) return ENOTTY;
    ++k.gets;
    k.inGet = true;
    k.cv.notify_all();
    k.cv.wait(g, [&] { return !k.holdGets; });
    k.inGet = false;
    if (k.gone) return EIO;
    if (k.getErr) return k.getErr;
    if (k.getEintr > 0) {
      --k.getEintr;
      return EINTR;
    }
    *out = k.tiocm;
    return 0;
  }
  static int Counts(void* ctx, int, TtyModemCounts* out) {
    FakeModem& k = Of(ctx);
    std::lock_guard<std::mutex> g(k.mu);
    if (k.countsErr) return k.countsErr;
    *out = k.counts;
    return 0;
  }
  static int Wait(void* ctx, int, int) {
    FakeModem& k = Of(ctx);
    uint64_t noted;
    {
      std::lock_guard<std::mutex> g(k.mu);
      ++k.waits;
      k.cv.notify_all();
      if (k.waitErr) return k.waitErr;
      if (k.atEntry >= 0) k.SetLocked(k.atEntry, {});
      k.atEntry = -1;
      noted = k.gen;
    }
    for (;;) {
      pollfd p{k.pipe[0], POLLIN, 0};
      if (poll(&p, 1, -1) < 0) return errno;
      char b[64];
      while (read(k.pipe[0], b, sizeof b) > 0) {
      }
      std::lock_guard<std::mutex> g(k.mu);
      if (k.gone) return EIO;
      if (k.gen != noted) return 0;
    }
  }
  TtyModemIo Io() { return {this, Get, Wait, Counts}; }

  template <class Pred>
  bool Until(Pred pred, int timeoutMs = 2000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(); });
  }
};
