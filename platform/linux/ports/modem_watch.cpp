#include "platform/linux/ports/modem_watch.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/linux/machine/source.h"
#include "platform/linux/machine/thread_start.h"

namespace {

// The input lines a wait wakes for.
constexpr int kWaitMask = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;

int RealGet(void*, int fd, int* tiocm) {
  return ioctl(fd, TIOCMGET, tiocm) == 0 ? 0 : errno;
}
int RealWait(void*, int fd, int mask) {
  return ioctl(fd, TIOCMIWAIT, mask) == 0 ? 0 : errno;
}
int RealCounts(void*, int fd, TtyModemCounts* out) {
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return errno;
  *out = {static_cast<uint32_t>(ic.cts), static_cast<uint32_t>(ic.dsr),
          static_cast<uint32_t>(ic.rng), static_cast<uint32_t>(ic.dcd)};
  return 0;
}

// The watch's signal: it only ends a wait, so its handler does nothing. Without SA_RESTART
// the interrupted ioctl or sleep returns EINTR instead of going on.
int WatchSignal() {
  return SIGRTMIN + 2;
}
void OnWatchSignal(int) {}
void InstallWatchSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnWatchSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(WatchSignal(), &sa, nullptr);
  });
}

// The watch's own signal (a stop, a kick, the look after a change) may come during a call
// that is no wait: such a call is made again.
template <class Call>
int Again(Call call) {
  int err;
  do {
    err = call();
  } while (err == EINTR);
  return err;
}

// A line's changes as counted: at least the state's own, and an even number beyond it.
size_t Pulses(uint32_t counted, bool changed) {
  uint32_t net = changed ? 1 : 0;
  uint32_t n = std::max(counted, net);
  if ((n - net) % 2 != 0) ++n;
  return std::min<size_t>((n - net) / 2, TTY_MODEM_MAX_PULSES);
}

}  // namespace

const TtyModemIo TTY_REAL_MODEM_IO = {nullptr, RealGet, RealWait, RealCounts};

uint8_t TtyModemLinesOf(int tiocm, bool outputs) {
  uint8_t lines = static_cast<uint8_t>(
      ((tiocm & TIOCM_CTS) ? LINE_CTS : 0) | ((tiocm & TIOCM_DSR) ? LINE_DSR : 0) |
      ((tiocm & TIOCM_CAR) ? LINE_DCD : 0) | ((tiocm & TIOCM_RNG) ? LINE_RI : 0));
  if (outputs)
    lines |= static_cast<uint8_t>(((tiocm & TIOCM_DTR) ? LINE_DTR : 0) |
                                  ((tiocm & TIOCM_RTS) ? LINE_RTS : 0));
  return lines;
}

size_t TtyModemSteps(uint8_t before, uint8_t now, const TtyModemCounts* was,
                     const TtyModemCounts* is, uint8_t* out) {
  size_t pulses[4] = {0, 0, 0, 0};
  constexpr uint8_t kBits[4] = {LINE_CTS, LINE_DSR, LINE_DCD, LINE_RI};
  if (was && is) {
    const uint32_t counted[4] = {is->cts - was->cts, is->dsr - was->dsr, is->dcd - was->dcd,
                                 is->rng - was->rng};
    for (int i = 0; i < 4; ++i) pulses[i] = Pulses(counted[i], (before ^ now) & kBits[i]);
  }
  size_t n = 0;
  for (size_t k = 0; k < TTY_MODEM_MAX_PULSES; ++k) {
    uint8_t toggled = 0;
    for (int i = 0; i < 4; ++i)
      if (pulses[i] > k) toggled |= kBits[i];
    if (toggled == 0) break;
    out[n++] = static_cast<uint8_t>(before ^ toggled);
    out[n++] = before;
  }
  if (now != before) out[n++] = now;
  return n;
}

bool ModemWatch::Start(int fd, const TtyModemIo* io, bool outputs) {
  Stop();
  started_ = false;
  int tiocm = 0;
  if (!io || io->get(io->ctx, fd, &tiocm) != 0) return false;  // no modem lines to watch
  fd_ = fd;
  io_ = io;
  outputs_ = outputs;
  stop_.store(false);
  exited_ = false;
  safeNs_ = host_.ClockNs();  // the first look is stamped after this
  InstallWatchSignal();
  LnxThreadStarter starter;
  if (starter.Start(&thread_, com_ == 2 ? "ke-modem2" : "ke-modem1", [this] { Run(); }) != 0 ||
      starter.Wait() != 0) {
    Stop();
    return false;
  }
  started_ = true;
  watching_.store(true, std::memory_order_relaxed);
  return true;
}

void ModemWatch::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  {
    std::unique_lock<std::mutex> g(mu_);
    while (!exited_) {
      pthread_kill(thread_.native_handle(), WatchSignal());
      exitedCv_.wait_for(g, std::chrono::milliseconds(1));
    }
  }
  thread_.join();
  watching_.store(false, std::memory_order_relaxed);
}

void ModemWatch::Kick() {
  std::lock_guard<std::mutex> g(mu_);
  if (thread_.joinable() && !exited_) pthread_kill(thread_.native_handle(), WatchSignal());
}

void ModemWatch::Run() {
  // Only this thread takes the watch's signal (every thread the program starts blocks it).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, WatchSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  sigevent sev{};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = WatchSignal();
  sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  timerOk_ = timer_create(CLOCK_MONOTONIC, &sev, &timer_) == 0;
  haveCounts_ = Again([&] { return io_->counts(io_->ctx, fd_, &counts_); }) == 0;
  countsValid_ = haveCounts_;
  waitable_ = true;
  if (Look(true) >= 0) Loop();
  if (timerOk_) timer_delete(timer_);
  watching_.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(mu_);
  exited_ = true;
  exitedCv_.notify_all();
}

void ModemWatch::Loop() {
  bool recheck = false;
  while (!stop_.load()) {
    int err;
    if (waitable_) {
      ArmRecheck(recheck);
      err = io_->wait(io_->ctx, fd_, kWaitMask);
      ArmRecheck(false);
      if (err == ENOTTY || err == EINVAL) {  // the driver cannot wait: looked at in turns
        waitable_ = false;
        continue;
      }
    } else {
      timespec ts{0, static_cast<long>(POLL_NS)};
      err = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }
    if (stop_.load()) return;
    // A device that fails is the source's to see and to report; its watch ends here.
    if (err != 0 && err != EINTR) return;
    int changes = Look(false);
    if (changes < 0) return;
    recheck = waitable_ && changes > 0;
  }
}

void ModemWatch::ArmRecheck(bool on) {
  if (!timerOk_) return;
  itimerspec its{};
  if (on) its.it_value.tv_nsec = static_cast<long>(RECHECK_NS);
  timer_settime(timer_, 0, &its, nullptr);
}

// One look at the lines, stamped first: the changes it handed over, -1 when the device no
// longer answers.
int ModemWatch::Look(bool found) {
  busy_.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);  // before the stamp (see SafeNs)
  uint64_t ns = host_.ClockNs();
  int tiocm = 0;
  if (Again([&] { return io_->get(io_->ctx, fd_, &tiocm); }) != 0) {
    busy_.store(false, std::memory_order_release);
    return -1;
  }
  TtyModemCounts counts;
  bool counted = haveCounts_ && Again([&] { return io_->counts(io_->ctx, fd_, &counts); }) == 0;
  // Counters compared only with those of the look before: after a look without them, the
  // state alone.
  bool haveCounts = counted && countsValid_;
  uint8_t lines = TtyModemLinesOf(tiocm, outputs_);
  size_t pushed = 0;
  if (found) {
    Push(ns, lines | LINE_FOUND);
    pushed = 1;
  } else {
    uint8_t steps[TTY_MODEM_MAX_STEPS];
    pushed = TtyModemSteps(lines_, lines, haveCounts ? &counts_ : nullptr,
                           haveCounts ? &counts : nullptr, steps);
    for (size_t i = 0; i < pushed; ++i) Push(ns, steps[i]);
  }
  lines_ = lines;
  if (counted) counts_ = counts;
  countsValid_ = counted;
  busy_.store(false, std::memory_order_release);
  if (pushed > 0) host_.WakeSource();
  return static_cast<int>(pushed);
}

void ModemWatch::Push(uint64_t ns, uint8_t lines) {
  uint32_t h = head_.load(std::memory_order_relaxed);
  if (h - tail_.load(std::memory_order_acquire) == RING) {
    lost_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring_[h % RING] = {ns, lines};
  head_.store(h + 1, std::memory_order_release);
}

uint64_t ModemWatch::SafeNs(uint64_t ns) {
  if (!started_) return LNX_NEVER;
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the caller's clock before the look
  if (!busy_.load(std::memory_order_acquire)) safeNs_ = std::max(safeNs_, ns);
  return safeNs_;
}

size_t ModemWatch::Take(ModemChange* out, size_t most) {
  uint32_t t = tail_.load(std::memory_order_relaxed);
  uint32_t h = head_.load(std::memory_order_acquire);
  size_t n = std::min<size_t>(h - t, most);
  for (size_t i = 0; i < n; ++i) out[i] = ring_[(t + i) % RING];
  tail_.store(t + static_cast<uint32_t>(n), std::memory_order_release);
  return n;
}
