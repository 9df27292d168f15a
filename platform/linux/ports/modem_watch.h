// ModemWatch: the modem lines of one open port (CTS, DSR, DCD, RI; in tap mode also the DTR
// and RTS on the device), watched in a thread of the port's own, so that the thread that reads
// the port never waits for them. Each change is stamped with the machine's clock and handed to
// the port's source, which queues it into the port's lane in time order with the characters.
//
// Principles of operation:
// - Where the driver has TIOCMIWAIT the thread sleeps in the kernel until an input line
//   changes; it stamps the wake-up at once, then reads the lines (TIOCMGET, a USB round trip
//   on an adapter) and the change counters (TIOCGICOUNT's cts, dsr, rng, dcd). One wake-up can
//   stand for several quick changes: where the counters moved more than the lines show, the
//   changes that came and went are given too, before the state now, at the same time
//   (TtyModemSteps). Idle, it costs nothing.
// - A driver with TIOCMGET but without TIOCMIWAIT (TIOCMIWAIT gives ENOTTY or EINVAL) is looked
//   at every 10 ms. A device without TIOCMGET (a pseudo-terminal) is not watched, and nothing
//   is said.
// - The kernel notes the counters as the wait begins, so a change between the last look and
//   that moment would be seen only with the next one. After a wake-up that found a change the
//   wait is cut short once, 1 ms later, for another look.
// - Stopping: a signal of the watch's own (its handler does nothing, without SA_RESTART) ends
//   the wait with EINTR. It is sent again every millisecond until the thread has gone: one
//   that comes before the thread is in the wait finds nothing to end. The same signal makes it
//   look again at once (Kick: DTR or RTS were set, or a new line, after which a 16550's
//   driver wakes a wait only once it is begun anew) and cuts a wait short after a change.
// - The source's watermark: a change is stamped before it is handed over, so the source moves
//   its port's watermark past a time only once the thread was seen idle after that time
//   (SafeNs). No character of the other port is then delivered ahead of a change stamped
//   before it.
#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/line_event.h"

class SourceHost;

// TIOCGICOUNT's counters of modem line changes.
struct TtyModemCounts {
  uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
};

// The system calls of the watch; the real ones are ioctl. Each gives 0 or an errno value.
struct TtyModemIo {
  void* ctx;
  int (*get)(void* ctx, int fd, int* tiocm);                 // TIOCMGET
  int (*wait)(void* ctx, int fd, int tiocmMask);             // TIOCMIWAIT, EINTR when signalled
  int (*counts)(void* ctx, int fd, TtyModemCounts* counts);  // TIOCGICOUNT
};
extern const TtyModemIo TTY_REAL_MODEM_IO;

// TIOCM_* bits as a modem event's lines (LINE_*); DTR and RTS only where outputs count.
uint8_t TtyModemLinesOf(int tiocm, bool outputs);

// The most changes that came and went shown per line and look; more are not told apart.
constexpr size_t TTY_MODEM_MAX_PULSES = 4;
constexpr size_t TTY_MODEM_MAX_STEPS = 2 * TTY_MODEM_MAX_PULSES + 1;

// The states the lines went through from one look (before, counters was) to the next (now,
// counters is), the last being now: a line whose counter moved by more than its state shows
// went off and on again (or on and off) that many times first, all lines' first such pulse
// together, then their second... Counters count at least the changes the states show. Without
// counters (was or is null) only now. Returns how many were written to out (at most
// TTY_MODEM_MAX_STEPS), 0 when nothing changed.
size_t TtyModemSteps(uint8_t before, uint8_t now, const TtyModemCounts* was,
                     const TtyModemCounts* is, uint8_t* out);

struct ModemChange {
  uint64_t ns;    // machine time
  uint8_t lines;  // LINE_*, LINE_FOUND for the first look
};

class ModemWatch {
 public:
  static constexpr size_t RING = 256;  // changes handed over and not taken yet
  static constexpr uint64_t POLL_NS = 10'000'000;
  static constexpr uint64_t RECHECK_NS = 1'000'000;

  ModemWatch(SourceHost& host, int com) : host_(host), com_(com) {}
  ~ModemWatch() { Stop(); }
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  // Starts watching the open fd (which stays open until Stop has returned): its first look
  // gives the lines as found (LINE_FOUND). outputs: DTR and RTS are part of the lines. False,
  // and nothing watched, when the device has no modem lines or the thread cannot start.
  bool Start(int fd, const TtyModemIo* io, bool outputs);
  // Ends the thread and waits for it. Idempotent. What it handed over stays to be taken.
  void Stop();
  // Look again now and wait anew (DTR or RTS were set on the device, or its line).
  void Kick();
  // The thread runs and looks at the lines.
  bool Watching() const { return watching_.load(std::memory_order_relaxed); }

  // --- The source's thread (or the main thread while the source does not run). ---
  // The latest time up to which the port's watermark may go, given that the source is about
  // to take the changes handed over (call before Take): every change to come is stamped at or
  // after it. LNX_NEVER when nothing is watched.
  uint64_t SafeNs(uint64_t ns);
  // Changes handed over, in the order stamped; how many were written to out.
  size_t Take(ModemChange* out, size_t most);
  // Changes the ring had no room for since the last call.
  uint64_t TakeLost() {
    return lost_.load(std::memory_order_relaxed) ? lost_.exchange(0, std::memory_order_relaxed) : 0;
  }

 private:
  void Run();
  void Loop();
  int Look(bool found);
  void Push(uint64_t ns, uint8_t lines);
  void ArmRecheck(bool on);

  SourceHost& host_;
  const int com_;
  int fd_ = -1;
  const TtyModemIo* io_ = nullptr;
  bool outputs_ = false;
  bool started_ = false;  // the caller's side
  uint64_t safeNs_ = 0;   // the source's side
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> watching_{false};
  std::mutex mu_;
  std::condition_variable exitedCv_;
  bool exited_ = false;  // under mu_

  // The thread's own.
  bool haveCounts_ = false;   // the driver has change counters
  bool countsValid_ = false;  // counts_ are the last look's
  bool waitable_ = true;      // TIOCMIWAIT works
  uint8_t lines_ = 0;
  TtyModemCounts counts_;
  timer_t timer_{};  // the recheck's
  bool timerOk_ = false;

  // Between the thread and the source: busy from the stamp to the hand-over.
  alignas(64) std::atomic<bool> busy_{false};
  alignas(64) std::atomic<uint32_t> head_{0};
  alignas(64) std::atomic<uint32_t> tail_{0};
  std::atomic<uint64_t> lost_{0};
  ModemChange ring_[RING] = {};
};
