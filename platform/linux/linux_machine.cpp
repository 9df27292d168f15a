#include "platform/linux/linux_machine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/demo_lines.h"
#include "platform/linux/line_queue.h"
#include "platform/linux/tty_decoder.h"
#include "platform/linux/tty_line.h"
#include "platform/linux/tty_port.h"

namespace {

constexpr uint64_t kRetryNs = 500'000'000;
constexpr uint64_t kNever = UINT64_MAX;
constexpr size_t kReadSize = 16384;    // well above the 4095 bytes n_tty holds
constexpr int kBatch = 256;            // characters per hold of the CPU lock
constexpr uint32_t kWakeEvery = 4096;  // a quarter of the ring
constexpr int kYieldSteps = 40;        // at most 2 ms for the consumer, in steps of 50 us
constexpr long kYieldStepNs = 50000;
// A nap of the delivery thread when out of work: as long as the main loop's pause after a
// wake-up, so a line at full rate costs each thread some 500 wake-ups a second, not 2000.
constexpr long kIdleNapNs = 2000000;

// The CPU lock's recursion is counted per thread, away from the mutex: while the delivery
// thread holds it, the main loop's attempts to take the mutex pull its cache line away, and
// a handler's dozen nested register accesses must not touch that line each time.
thread_local const void* tCpuHeldBy = nullptr;
thread_local int tCpuDepth = 0;
// The machine whose interrupt window this thread is in (the delivery thread during a
// handler). It holds the CPU lock already, so the handler's accesses go straight to the board.
thread_local const void* tInWindow = nullptr;

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t r = write(fd, &one, sizeof one);
  (void)r;  // a full counter is as good as a write
}

void Drain(int fd) {
  uint64_t v;
  ssize_t r = read(fd, &v, sizeof v);
  (void)r;
}

uint64_t ThreadCpuNs(std::thread& t) {
  clockid_t id;
  timespec ts;
  if (!t.joinable() || pthread_getcpuclockid(t.native_handle(), &id) != 0 ||
      clock_gettime(id, &ts) != 0)
    return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t OwnCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

// One UART's device: the tty, the settings the UART asks for, what is known about the port's
// state, and the reader's own stamping state.
struct LinuxMachine::Port final : UartBackend {
  Port(LinuxMachine& machine, int com) : m(machine), com(com) {}

  LinuxMachine& m;
  const int com;
  std::string path;

  // Guards the tty's open/close and termios calls (main thread: line settings; reader:
  // failure and reopening) and the status fields. The receive path never takes it.
  mutable std::mutex mu;
  TtyPort tty;
  bool haveLine = false;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  bool haveModem = false;
  uint8_t modem = 0;  // MCR bit 0 DTR, bit 1 RTS
  int lineError = 0;
  bool lineHeld = false;
  LinuxPortState state = LinuxPortState::Closed;
  int error = 0;
  std::string message;
  std::atomic<uint32_t> changes{0};
  std::atomic<uint64_t> charNs{0};

  // Reader thread only (and Open/Shutdown while it does not run).
  int fd = -1;
  TtyDecoder decoder;
  TtyErrorCredit credit;
  TtyCounters counters;
  uint64_t emptyNs = 0;  // last moment the port was seen empty
  uint64_t lastNs = 0;   // time of the last character queued
  uint64_t retryNs = 0;

  LineQueue queue;
  // No character queued from now on is earlier than this (kNever: the port is down).
  alignas(64) std::atomic<uint64_t> watermark{kNever};

  // Counted by the reader in plain fields, published once per read.
  struct Counts {
    uint64_t bytesRead = 0, reads = 0, charsQueued = 0, queueDropped = 0, lineErrors = 0,
             overruns = 0;
  } counts;
  alignas(64) std::atomic<uint64_t> bytesRead{0}, reads{0}, charsQueued{0}, queueDropped{0},
      lineErrors{0}, overruns{0};

  void Publish() {
    bytesRead.store(counts.bytesRead, std::memory_order_relaxed);
    reads.store(counts.reads, std::memory_order_relaxed);
    charsQueued.store(counts.charsQueued, std::memory_order_relaxed);
    queueDropped.store(counts.queueDropped, std::memory_order_relaxed);
    lineErrors.store(counts.lineErrors, std::memory_order_relaxed);
    overruns.store(counts.overruns, std::memory_order_relaxed);
  }

  void LineSettings(uint16_t d, uint8_t l) override {
    std::lock_guard<std::mutex> g(mu);
    haveLine = true;
    divisor = d;
    lcr = l;
    charNs.store(TtyCharTimeNs(d, l), std::memory_order_relaxed);
    if (tty.IsOpen()) ApplyLineLocked();
  }

  void ApplyLineLocked() {
    termios kept;
    lineError = tty.ApplyLine(divisor, lcr, &kept);
    lineHeld = lineError == 0 && TtyLineHeld(TtyLineOf(divisor, lcr), kept);
  }

  void ModemControl(uint8_t mcr) override {
    std::lock_guard<std::mutex> g(mu);
    uint8_t lines = mcr & 0x03;
    if (haveModem && lines == modem) return;
    haveModem = true;
    modem = lines;
    if (tty.IsOpen()) tty.ApplyModem(lines & 0x01, lines & 0x02);
  }

  void SetFailedLocked(int err) {
    std::string text = path + ": " + std::strerror(err);
    if (state != LinuxPortState::Failed || text != message) {
      state = LinuxPortState::Failed;
      error = err;
      message = std::move(text);
      changes.fetch_add(1, std::memory_order_release);
    }
  }

  // Opens (or reopens) the device and gives it the settings the UART holds. Reader thread,
  // or the main thread before the reader runs.
  bool OpenNow() {
    uint64_t now = m.ClockNs();
    {
      std::lock_guard<std::mutex> g(mu);
      int err = tty.Open(path);
      if (err != 0) {
        SetFailedLocked(err);
        retryNs = now + kRetryNs;
        return false;
      }
      if (haveLine) ApplyLineLocked();
      if (haveModem) tty.ApplyModem(modem & 0x01, modem & 0x02);
      state = LinuxPortState::Open;
      error = 0;
      message.clear();
      changes.fetch_add(1, std::memory_order_release);
      fd = tty.Fd();
    }
    decoder = {};
    credit = {};
    credit.available = tty.ReadCounters(&counters);
    emptyNs = std::max(emptyNs, now);
    lastNs = std::max(lastNs, now);
    watermark.store(lastNs, std::memory_order_release);
    return true;
  }

  void Fail(int err) {
    {
      std::lock_guard<std::mutex> g(mu);
      tty.Close();  // a vanished device cannot take its settings back; a hung-up one can
      SetFailedLocked(err);
    }
    fd = -1;
    decoder = {};
    retryNs = m.ClockNs() + kRetryNs;
    watermark.store(kNever, std::memory_order_release);
    m.WakeMain(true);
  }

  void Queue(uint64_t ns, LineEvent event, uint8_t byte) {
    if (queue.Push({ns, event, byte}))
      ++counts.charsQueued;
    else
      ++counts.queueDropped;
  }

  // This round's characters, read and stamped but not queued yet (reader thread only): the
  // other port's read of the same round may still change their times.
  std::unique_ptr<TtyChar[]> chars{new TtyChar[kReadSize + 1]};
  std::unique_ptr<uint64_t[]> times{new uint64_t[kReadSize + 1]};
  size_t pending = 0;
  bool overrunPending = false;
  uint64_t pendingFloorNs = 0;

  // One read: stamp, decode, classify, spread. True when bytes came; Commit() queues them.
  bool Read(uint8_t* buf) {
    pending = 0;
    overrunPending = false;
    ssize_t r = ::read(fd, buf, kReadSize);
    uint64_t readNs = m.ClockNs();
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        emptyNs = std::max(emptyNs, readNs);
      else if (errno != EINTR)
        Fail(errno);
      return false;
    }
    if (r == 0) {  // hung up: the far side of a pseudo-terminal closed, a modem dropped DCD
      Fail(EIO);
      return false;
    }
    counts.bytesRead += static_cast<uint64_t>(r);
    ++counts.reads;
    size_t k = TtyDecode(decoder, buf, static_cast<size_t>(r), chars.get());
    pendingFloorNs = std::max(emptyNs, lastNs);

    // Read after the read, so that every mark in it has been counted already.
    TtyCounters now;
    if (credit.available && tty.ReadCounters(&now)) {
      credit.brk += now.brk - counters.brk;
      credit.frame += now.frame - counters.frame;
      credit.parity += now.parity - counters.parity;
      if (now.overrun != counters.overrun) {
        counts.overruns += now.overrun - counters.overrun;
        overrunPending = true;
      }
      counters = now;
    }

    TtySpreadTimes(readNs, pendingFloorNs, charNs.load(std::memory_order_relaxed), k, times.get());
    pending = k;
    emptyNs = std::max(emptyNs, readNs);  // the read took all there was
    return true;
  }

  TtyChunk Chunk() {
    return {times.get(), pending, pendingFloorNs, lastNs, charNs.load(std::memory_order_relaxed)};
  }

  // Queues what Read() found.
  void Commit() {
    if (overrunPending) Queue(pendingFloorNs, LineEvent::Overrun, 0);
    for (size_t i = 0; i < pending; ++i) {
      if (!chars[i].marked) {
        Queue(times[i], LineEvent::Data, chars[i].byte);
        continue;
      }
      LineEvent e = TtyClassifyMark(chars[i].byte, credit);
      ++counts.lineErrors;
      Queue(times[i], e, e == LineEvent::Break ? 0 : chars[i].byte);
    }
    if (pending > 0) lastNs = times[pending - 1];
    Publish();
  }
};

LinuxMachine::LinuxMachine() {
  startNs_ = 0;
  startNs_ = ClockNs();
  for (int i = 0; i < 2; ++i) {
    ports_[i] = std::make_unique<Port>(*this, i + 1);
    Uart(i + 1).SetBackend(ports_[i].get());
  }
  readerWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  deliveryWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  mainWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The interrupt flag stays cleared except inside the delivery thread's window.
  PcBoard::Disable();
}

LinuxMachine::~LinuxMachine() {
  Shutdown();
  for (int i = 0; i < 2; ++i) Uart(i + 1).SetBackend(nullptr);
  for (int fd : {readerWake_, deliveryWake_, mainWake_})
    if (fd >= 0) close(fd);
}

uint64_t LinuxMachine::ClockNs() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return ns - startNs_;
}

uint64_t LinuxMachine::NowNs() const {
  if (tInWindow == this) return windowNs_;
  return ClockNs();
}

bool LinuxMachine::Open(const LinuxPorts& ports) {
  bool ok = true;
  const std::string* paths[2] = {&ports.com1, &ports.com2};
  for (int i = 0; i < 2; ++i) {
    Port& p = *ports_[i];
    p.path = *paths[i];
    if (!p.OpenNow()) {
      ok = false;
      continue;
    }
    SyncModemModel(i + 1);
  }
  return ok;
}

// Opening raised DTR and RTS (or the device has them as it had them); the UART's MCR starts
// from what the device has, so that "leave as found" in the settings leaves the device alone.
void LinuxMachine::SyncModemModel(int com) {
  int lines;
  {
    std::lock_guard<std::mutex> g(ports_[com - 1]->mu);
    lines = ports_[com - 1]->tty.ModemLines();
  }
  uint8_t bits = 0x03;  // no modem lines to ask (a pseudo-terminal): as opening left them
  if (lines >= 0) bits = ((lines & TIOCM_DTR) ? 0x01 : 0) | ((lines & TIOCM_RTS) ? 0x02 : 0);
  CpuGuard g(*this);
  Uart8250& u = Uart(com);
  u.Write(Uart8250::MCR, static_cast<uint8_t>((u.Mcr() & ~0x03) | bits));
}

bool LinuxMachine::OpenDemo(std::string* error) {
  demo_ = std::make_unique<DemoLines>();
  if (!demo_->Open(error)) {
    demo_.reset();
    return false;
  }
  if (!Open({demo_->SlavePath(1), demo_->SlavePath(2)})) {
    if (error) {
      LinuxPortStatus s1 = PortStatus(1);
      *error = s1.state == LinuxPortState::Failed ? s1.message : PortStatus(2).message;
    }
    return false;
  }
  return true;
}

void LinuxMachine::Start() {
  if (started_) return;
  started_ = true;
  stop_.store(false);
  // Signals go to the main thread, which reads them; these threads never take one.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  reader_ = std::thread([this] { ReaderLoop(); });
  delivery_ = std::thread([this] { DeliveryLoop(); });
  if (demo_) demo_->Start(*this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void LinuxMachine::Shutdown() {
  if (demo_) demo_->Stop();
  if (started_) {
    stop_.store(true);
    Signal(readerWake_);
    Signal(deliveryWake_);
    reader_.join();
    delivery_.join();
    started_ = false;
  }
  for (auto& port : ports_) {
    Port& p = *port;
    std::lock_guard<std::mutex> g(p.mu);
    if (p.state != LinuxPortState::Closed) {
      p.tty.Close();
      p.state = LinuxPortState::Closed;
      p.changes.fetch_add(1, std::memory_order_release);
    }
    p.fd = -1;
    p.watermark.store(kNever);
  }
  demo_.reset();
}

LinuxPortStatus LinuxMachine::PortStatus(int com) const {
  const Port& p = *ports_[com == 2 ? 1 : 0];
  LinuxPortStatus s;
  {
    std::lock_guard<std::mutex> g(p.mu);
    s.state = p.state;
    s.device = p.path;
    s.error = p.error;
    s.message = p.message;
    s.lineError = p.lineError;
    s.lineHeld = p.lineHeld;
  }
  s.changes = p.changes.load(std::memory_order_acquire);
  s.bytesRead = p.bytesRead.load(std::memory_order_relaxed);
  s.reads = p.reads.load(std::memory_order_relaxed);
  s.charsQueued = p.charsQueued.load(std::memory_order_relaxed);
  s.queueDropped = p.queueDropped.load(std::memory_order_relaxed);
  s.lineErrors = p.lineErrors.load(std::memory_order_relaxed);
  s.overruns = p.overruns.load(std::memory_order_relaxed);
  return s;
}

uint32_t LinuxMachine::StatusChanges() const {
  return ports_[0]->changes.load(std::memory_order_acquire) +
         ports_[1]->changes.load(std::memory_order_acquire);
}

LinuxStats LinuxMachine::Stats() const {
  LinuxStats s;
  s.delivered = delivered_.load(std::memory_order_relaxed);
  s.deliveryWakes = deliveryWakes_.load(std::memory_order_relaxed);
  auto* self = const_cast<LinuxMachine*>(this);
  s.readerCpuNs = started_ ? ThreadCpuNs(self->reader_) : readerCpuNs_.load();
  s.deliveryCpuNs = started_ ? ThreadCpuNs(self->delivery_) : deliveryCpuNs_.load();
  return s;
}

uint64_t LinuxMachine::CharTimeNs(int com) const {
  return ports_[com == 2 ? 1 : 0]->charNs.load(std::memory_order_relaxed);
}

std::string LinuxMachine::Device(int com) const {
  const Port& p = *ports_[com == 2 ? 1 : 0];
  std::lock_guard<std::mutex> g(p.mu);
  return p.path;
}

// ---- The CPU lock and the register seam ----

uint8_t LinuxMachine::In(uint16_t port) {
  if (tInWindow == this) return BoardIn(port);
  CpuGuard g(*this);
  uint8_t v = BoardIn(port);
  AfterAccess();
  return v;
}

void LinuxMachine::Out(uint16_t port, uint8_t value) {
  if (tInWindow == this) return BoardOut(port, value);
  CpuGuard g(*this);
  BoardOut(port, value);
  AfterAccess();
}

uint32_t LinuxMachine::Ticks() {
  if (tInWindow == this) return BoardTicks();
  CpuGuard g(*this);
  return BoardTicks();
}

SerVector LinuxMachine::GetVector(int n) {
  CpuGuard g(*this);
  return PcBoard::GetVector(n);
}

void LinuxMachine::SetVector(int n, SerVector handler) {
  CpuGuard g(*this);
  PcBoard::SetVector(n, handler);
}

void LinuxMachine::CpuLock() {
  if (tCpuHeldBy == this) {
    ++tCpuDepth;
    return;
  }
  if (!cpu_.try_lock()) {
    cpuWaiters_.fetch_add(1, std::memory_order_relaxed);
    cpu_.lock();
    cpuWaiters_.fetch_sub(1, std::memory_order_relaxed);
  }
  tCpuHeldBy = this;
  tCpuDepth = 1;
}

// Does nothing on a thread that does not hold the lock (an Enable without its Disable).
void LinuxMachine::CpuUnlock() {
  if (tCpuHeldBy != this) return;
  if (--tCpuDepth == 0) {
    tCpuHeldBy = nullptr;
    cpu_.unlock();
  }
}

// The board's interrupt flag is already cleared for everyone but the delivery window, and
// the window cannot open while this thread holds the lock: a disabled section is the lock
// alone. Leaving the board's state untouched here keeps the main loop's ring accesses off
// the cache lines the delivery thread works on. Inside the window the lock is held for the
// whole handler already.
void LinuxMachine::Disable() {
  if (tInWindow != this) CpuLock();
}
void LinuxMachine::Enable() {
  if (tInWindow != this) CpuUnlock();
}

// Outside the delivery window an access may have made an interrupt pending (IER, OUT2, the
// PIC mask); the delivery thread takes it.
void LinuxMachine::AfterAccess() {
  if (Pic().Pending() >= 0 && !dispatchWanted_.exchange(true)) WakeDelivery();
}

void LinuxMachine::ClearWakeup() {
  Drain(mainWake_);
  mainArmed_.store(true);
}

void LinuxMachine::WakeMain(bool always) {
  if (mainArmed_.exchange(false) || always) Signal(mainWake_);
}

void LinuxMachine::WakeDelivery() {
  // Load first: an exchange on every round would pull the line away from a busy delivery.
  if (deliverySleeping_.load() && deliverySleeping_.exchange(false)) Signal(deliveryWake_);
}

// ---- Reader thread ----

void LinuxMachine::ReaderLoop() {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadSize]);
  bool busy = false;
  while (!stop_.load(std::memory_order_acquire)) {
    pollfd fds[3];
    int which[3];
    int n = 0;
    fds[n] = {readerWake_, POLLIN, 0};
    which[n++] = -1;
    uint64_t now = ClockNs();
    int timeoutMs = -1;
    for (int i = 0; i < 2; ++i) {
      Port& p = *ports_[i];
      if (p.fd >= 0) {
        fds[n] = {p.fd, POLLIN, 0};
        which[n++] = i;
      } else if (!p.path.empty()) {
        uint64_t waitNs = p.retryNs > now ? p.retryNs - now : 0;
        int ms = static_cast<int>((waitNs + 999999) / 1000000);
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    // After data, look again at once: the round that finds both ports empty is the one that
    // moves their watermarks up to now.
    int r = poll(fds, static_cast<nfds_t>(n), busy ? 0 : timeoutMs);
    uint64_t polledNs = ClockNs();
    if (r < 0) r = 0;  // EINTR: a round with nothing readable
    if (fds[0].revents & POLLIN) Drain(readerWake_);
    busy = false;
    bool read[2] = {false, false};
    for (int k = 1; k < n; ++k) {
      Port& p = *ports_[which[k]];
      short ev = fds[k].revents;
      if (ev & POLLIN)
        read[which[k]] = p.Read(buf.get());
      else if (ev & (POLLHUP | POLLERR | POLLNVAL))
        p.Fail(EIO);
      else
        p.emptyNs = std::max(p.emptyNs, polledNs);
    }
    if (read[0] && read[1]) {
      TtyChunk a = ports_[0]->Chunk(), b = ports_[1]->Chunk();
      TtySequenceRound(a, b);
    }
    for (int i = 0; i < 2; ++i) {
      Port& p = *ports_[i];
      if (read[i]) p.Commit();
      busy |= read[i];
      if (p.fd >= 0) p.watermark.store(std::max(p.emptyNs, p.lastNs), std::memory_order_release);
    }
    uint64_t after = ClockNs();
    for (auto& port : ports_) {
      Port& p = *port;
      if (p.fd < 0 && !p.path.empty() && after >= p.retryNs && !stop_.load()) {
        if (p.OpenNow()) WakeMain(true);
      }
    }
    WakeDelivery();
  }
  readerCpuNs_.store(OwnCpuNs());
}

// ---- Delivery thread ----

// The port whose oldest character comes next in time, if it may be delivered now.
bool LinuxMachine::NextItem(int* index) {
  // Watermarks first: a character queued before a watermark was published is seen below.
  uint64_t w0 = ports_[0]->watermark.load(std::memory_order_acquire);
  uint64_t w1 = ports_[1]->watermark.load(std::memory_order_acquire);
  const LineItem* a = ports_[0]->queue.Front();
  const LineItem* b = ports_[1]->queue.Front();
  if (a && b) {
    // Equal times: COM2 first, as IRQ3 goes before IRQ4.
    *index = a->ns < b->ns ? 0 : 1;
    return true;
  }
  if (a && a->ns <= w1) {
    *index = 0;
    return true;
  }
  if (b && b->ns <= w0) {
    *index = 1;
    return true;
  }
  return false;
}

void LinuxMachine::OpenWindow(uint64_t ns) {
  windowNs_ = ns;
  tInWindow = this;
  PcBoard::Enable();  // takes every pending interrupt, on this thread
  PcBoard::Disable();
  tInWindow = nullptr;
}

bool LinuxMachine::DeliverBatch() {
  int index;
  if (!dispatchWanted_.load() && !NextItem(&index)) return false;
  uint64_t count = 0;
  {
    CpuGuard g(*this);
    if (dispatchWanted_.exchange(false)) {
      lastDeliveredNs_ = std::max(ClockNs(), lastDeliveredNs_);
      OpenWindow(lastDeliveredNs_);
    }
    for (int n = 0; n < kBatch && NextItem(&index); ++n) {
      LineQueue& q = ports_[index]->queue;
      LineItem item = *q.Front();
      q.Pop();
      lastDeliveredNs_ = std::max(item.ns, lastDeliveredNs_);
      Uart(index + 1).Receive(item.event, item.byte);
      OpenWindow(lastDeliveredNs_);
      ++count;
    }
  }
  delivered_.fetch_add(count, std::memory_order_relaxed);
  sinceWake_ += count + 1;
  YieldToConsumer();
  return true;
}

void LinuxMachine::YieldToConsumer() {
  if (!ringTail_) return;
  uint16_t tail = ringTail_->load(std::memory_order_acquire);
  // Draining: it took events since the last batch, or it waits for the lock to take one.
  bool draining = tail != tailSeen_ || cpuWaiters_.load(std::memory_order_relaxed) > 0;
  tailSeen_ = tail;
  if (!draining) return;
  auto used = [&] {
    return (ringHead_->load(std::memory_order_acquire) -
            ringTail_->load(std::memory_order_acquire)) &
           ringMask_;
  };
  if (used() <= ringMask_ / 2) return;
  WakeMainIfRingMoved();
  for (int i = 0; i < kYieldSteps && used() > ringMask_ / 4; ++i) {
    timespec pause{0, kYieldStepNs};
    nanosleep(&pause, nullptr);
    uint16_t now = ringTail_->load(std::memory_order_acquire);
    if (now == tail) break;  // it stopped draining
    tail = now;
  }
  tailSeen_ = ringTail_->load(std::memory_order_acquire);
}

// The main loop hears of new events when the delivery thread runs out of work, or every few
// thousand events of a long backlog: draining the ring while the handlers fill it would make
// both sides fight over its indices for every event.
void LinuxMachine::WakeMainIfRingMoved() {
  if (sinceWake_ == 0) return;
  sinceWake_ = 0;
  uint16_t head = ringHead_ ? ringHead_->load(std::memory_order_acquire) : 0;
  if (!ringHead_ || head != wakeHead_) WakeMain(false);
  wakeHead_ = head;
}

void LinuxMachine::DeliveryLoop() {
  bool napped = false;
  while (!stop_.load(std::memory_order_acquire)) {
    if (DeliverBatch()) {
      if (sinceWake_ >= kWakeEvery) WakeMainIfRingMoved();
      napped = false;
      continue;
    }
    WakeMainIfRingMoved();
    // Out of work: nap once before sleeping on the wake-up, so that a slow line's bytes are
    // taken a few at a time instead of costing the reader and this thread a wake-up each.
    // The bytes were stamped when read; only their way into the ring waits.
    if (!napped) {
      napped = true;
      timespec nap{0, kIdleNapNs};
      nanosleep(&nap, nullptr);
      continue;
    }
    napped = false;
    deliverySleeping_.store(true);
    int index;
    if (stop_.load() || dispatchWanted_.load() || NextItem(&index)) {
      deliverySleeping_.store(false);
      continue;
    }
    pollfd pf{deliveryWake_, POLLIN, 0};
    poll(&pf, 1, -1);
    Drain(deliveryWake_);
    deliveryWakes_.fetch_add(1, std::memory_order_relaxed);
    deliverySleeping_.store(false);
  }
  deliveryCpuNs_.store(OwnCpuNs());
}
