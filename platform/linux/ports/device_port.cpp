#include "platform/linux/ports/device_port.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/system/plain_calls.h"

namespace {

constexpr uint64_t kRetryNs = 500'000'000;

}  // namespace

DevicePort::DevicePort(int com, TtyAccess access, SourceHost& host, LnxStampRule stamp)
    : com_(com),
      access_(access),
      host_(host),
      lane_(host.Lane(com)),
      stamp_(stamp),
      watch_(host, com) {}

void DevicePort::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  shown_.SetPath(path);
  hasPath_ = !path.empty();
}

std::string DevicePort::Path() const {
  std::lock_guard<std::mutex> g(mu_);
  return shown_.Path();
}

void DevicePort::SetLine(const TtyLine& line, uint64_t charNs) {
  std::lock_guard<std::mutex> g(mu_);
  haveLine_ = true;
  line_ = line;
  charNs_.store(charNs, std::memory_order_relaxed);
  if (tty_.IsOpen()) ApplyLineLocked();
}

void DevicePort::ApplyLineLocked() {
  termios kept;
  lineError_ = tty_.ApplyLine(line_, &kept);
  // A 16550's driver turns its modem-status interrupt off with a line that has CLOCAL and no
  // CRTSCTS, until a wait turns it on again: the watch waits anew.
  watch_.Kick();
  lineHeld_ = lineError_ == 0 && TtyLineHeld(line_, kept);
  if (latency_) TakeLatencyLocked(latency_->Rate(line_.baud));  // a 16550's trigger follows
}

void DevicePort::SetDriverAccess(const LnxDriverAccess& access) {
  std::lock_guard<std::mutex> g(mu_);
  driverAccess_ = access;
}

void DevicePort::TakeLatencyLocked(const TtyLatencyReport& report) {
  model_ = report.model;
  timingNote_ = report.note;
  accuracyNs_ = report.accuracyNs;
  modelChanged_.store(true, std::memory_order_release);
}

void DevicePort::SetModem(uint8_t dtrRts) {
  std::lock_guard<std::mutex> g(mu_);
  uint8_t lines = dtrRts & 0x03;
  if (haveModem_ && lines == modem_) return;
  haveModem_ = true;
  modem_ = lines;
  if (!tty_.IsOpen()) return;
  tty_.ApplyModem(lines & 0x01, lines & 0x02);
  if (access_ == TtyAccess::ReadWrite) watch_.Kick();  // DTR and RTS on the device count
}

void DevicePort::WatchModem(bool on) {
  {
    std::lock_guard<std::mutex> g(mu_);
    watchModem_ = on;
    if (on && tty_.IsOpen() && !watch_.Watching()) StartWatchLocked();
    if (!on) StopWatchLocked();
  }
  if (on) return;
  TakeModem();
  QueueModem(LNX_NEVER);
  lane_.Publish();
}

void DevicePort::StartWatchLocked() {
  watch_.Start(tty_.Fd(), driverAccess_.modemIo, access_ == TtyAccess::ReadWrite);
}

void DevicePort::StopWatchLocked() {
  watch_.Stop();
}

void DevicePort::TakeModem() {
  Reading& r = reading_;
  if (r.modemAt == r.modemCount) r.modemAt = r.modemCount = 0;
  r.modemCount += watch_.Take(r.modem + r.modemCount, ModemWatch::RING - r.modemCount);
  lane_.Produced().queueDropped += watch_.TakeLost();
}

void DevicePort::QueueModem(uint64_t upToNs) {
  Reading& r = reading_;
  for (; r.modemAt < r.modemCount && r.modem[r.modemAt].ns <= upToNs; ++r.modemAt) {
    const ModemChange& c = r.modem[r.modemAt];
    // Stamped while the port's last characters were queued: not before them.
    lane_.Push(std::max(c.ns, r.lastNs), LineEvent::Modem, c.lines);
  }
}

LinuxPortStatus DevicePort::Status() const {
  LinuxPortStatus s;
  std::lock_guard<std::mutex> g(mu_);
  shown_.Fill(&s);
  s.lineError = lineError_;
  s.lineHeld = lineHeld_;
  if (shown_.State() == LinuxPortState::Open) {
    s.timingNote = timingNote_;
    s.accuracyNs = accuracyNs_;
  }
  return s;
}

int DevicePort::ModemLines() const {
  std::lock_guard<std::mutex> g(mu_);
  return tty_.ModemLines();
}

unsigned DevicePort::TxFifoChars() const {
  std::lock_guard<std::mutex> g(mu_);
  return tty_.TxFifoChars();
}

bool DevicePort::Open() {
  uint64_t now = host_.ClockNs();
  {
    std::lock_guard<std::mutex> g(mu_);
    int err = tty_.Open(shown_.Path(), access_);
    if (err != 0) {
      shown_.SetFailed(err);
      reading_.retryNs = now + kRetryNs;
      return false;
    }
    latency_ = std::make_unique<TtyLowLatency>(driverAccess_.sysfsRoot, driverAccess_.io);
    TakeLatencyLocked(
        latency_->Apply(tty_.Fd(), shown_.Path(), haveLine_ ? line_.baud : 0, driverAccess_.mode));
    if (haveLine_) ApplyLineLocked();
    if (haveModem_) tty_.ApplyModem(modem_ & 0x01, modem_ & 0x02);
    if (watchModem_) StartWatchLocked();
    shown_.SetOpen();
    reading_.fd = tty_.Fd();
    ++reading_.opens;
  }
  Reading& r = reading_;
  r.decoder = {};
  r.credit = {};
  r.credit.available = ReadCounters(&r.counters);
  r.emptyNs = std::max(r.emptyNs, now);
  r.lastNs = std::max(r.lastNs, now);
  r.prevReadNs = 0;
  r.prevCount = 0;
  lane_.SetWatermark(r.lastNs);
  return true;
}

void DevicePort::Fail(int err) {
  {
    std::lock_guard<std::mutex> g(mu_);
    StopWatchLocked();  // before the fd it waits on is closed
    latency_.reset();   // its settings back first, while the tty is open for them
    tty_.Close();       // a vanished device cannot take its settings back; a hung-up one can
    shown_.SetFailed(err);
  }
  reading_.fd = -1;
  reading_.decoder = {};
  reading_.retryNs = host_.ClockNs() + kRetryNs;
  TakeModem();  // what the watch saw before the device went
  QueueModem(LNX_NEVER);
  lane_.Publish();
  lane_.SetWatermark(LNX_NEVER);
  host_.PortStateChanged();
}

void DevicePort::Close() {
  std::lock_guard<std::mutex> g(mu_);
  StopWatchLocked();
  latency_.reset();
  tty_.Close();
  shown_.SetClosed();
  reading_.fd = -1;
}

int DevicePort::RetryInMs(uint64_t nowNs) const {
  uint64_t waitNs = reading_.retryNs > nowNs ? reading_.retryNs - nowNs : 0;
  return static_cast<int>((waitNs + 999999) / 1000000);
}

// Read after the read, so that every mark in it has been counted already.
void DevicePort::CreditCounters() {
  Reading& r = reading_;
  TtyCounters now;
  if (!r.credit.available || !ReadCounters(&now)) return;
  r.credit.brk += now.brk - r.counters.brk;
  r.credit.frame += now.frame - r.counters.frame;
  r.credit.parity += now.parity - r.counters.parity;
  if (now.overrun != r.counters.overrun) {
    lane_.Produced().overruns += now.overrun - r.counters.overrun;
    r.overrunPending = true;
  }
  r.counters = now;
}

bool DevicePort::Read(uint8_t* buf, size_t most) {
  Reading& r = reading_;
  r.pending = 0;
  r.overrunPending = false;
  ssize_t n = LnxRead(r.fd, buf, std::min(most, LNX_READ_SIZE));
  uint64_t readNs = host_.ClockNs();
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      r.emptyNs = std::max(r.emptyNs, readNs);
    else if (errno != EINTR)
      Fail(errno);
    return false;
  }
  if (n == 0) {  // hung up: the far side of a pseudo-terminal closed, a modem dropped DCD
    Fail(EIO);
    return false;
  }
  PortLane::Counts& counts = lane_.Produced();
  counts.bytesRead += static_cast<uint64_t>(n);
  ++counts.reads;
  size_t k = TtyDecode(r.decoder, buf, static_cast<size_t>(n), r.chars.get());
  CreditCounters();
  if (modelChanged_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(mu_);
    modelChanged_.store(false, std::memory_order_relaxed);
    r.model = model_;
  }
  TtyReadFacts facts;
  facts.readNs = readNs;
  facts.emptyNs = r.emptyNs;
  facts.prevNs = r.lastNs;
  facts.prevReadNs = r.prevReadNs;
  facts.prevCount = r.prevCount;
  facts.charNs = CharNs();
  facts.count = k;
  r.window = k > 0 ? stamp_(r.model, facts, r.times.get()) : TtyWindow{};
  r.floorNs = k > 0 ? r.window.floorNs : std::max(r.emptyNs, r.lastNs);
  r.pending = k;
  r.prevReadNs = readNs;
  r.prevCount = k;
  // A read below its limit took all there was (the limit is above what n_tty holds).
  r.tookAll = static_cast<size_t>(n) < most || most >= LNX_READ_SIZE;
  if (r.tookAll) r.emptyNs = std::max(r.emptyNs, readNs);
  return true;
}

void DevicePort::Commit() {
  Reading& r = reading_;
  if (r.overrunPending) lane_.Push(r.floorNs, LineEvent::Overrun, 0);
  if (watch_.Watching()) TakeModem();
  // What character c is, as queued; a mark takes its kind from the error counters.
  auto classify = [&](size_t c) {
    const TtyChar& ch = r.chars[c];
    LineEvent e = LineEvent::Data;
    uint8_t byte = ch.byte;
    if (ch.marked) {
      e = TtyClassifyMark(ch.byte, r.credit);
      ++lane_.Produced().lineErrors;
      if (e == LineEvent::Break) byte = 0;
    }
    uint16_t eb = static_cast<uint16_t>(static_cast<unsigned>(e) << 8 | byte);
    r.eventBytes[c] = eb;
    return eb;
  };
  // A change stamped before character c goes first.
  auto changeFirst = [&](size_t c) {
    return r.modemAt < r.modemCount && r.modem[r.modemAt].ns <= r.times[c];
  };
  // The characters are written into the queue in place, in runs between those changes.
  for (size_t i = 0; i < r.pending;) {
    if (changeFirst(i)) QueueModem(r.times[i]);
    uint64_t* ns;
    uint16_t* eb;
    size_t k = lane_.PushSpan(r.times[i], r.pending - i, &ns, &eb);
    if (k == 0) {
      classify(i++);
      lane_.Refused();
      continue;
    }
    size_t j = 0;
    for (; j < k && (j == 0 || !changeFirst(i + j)); ++j) {
      ns[j] = r.times[i + j];
      eb[j] = classify(i + j);
    }
    lane_.Pushed(j);
    i += j;
  }
  if (r.pending > 0) r.lastNs = r.lastCharNs = r.times[r.pending - 1];
  lane_.Publish();
}

void DevicePort::SeenEmpty(uint64_t ns) {
  Reading& r = reading_;
  r.emptyNs = std::max(r.emptyNs, ns);
  uint64_t hold = TtyModelHoldNs(r.model, CharNs());
  uint64_t seen = r.emptyNs > hold ? r.emptyNs - hold : 0;
  // The next read's characters are stamped from here on: a change up to here goes now.
  uint64_t chars = std::max(seen, r.lastNs);
  uint64_t safe = watch_.SafeNs(ns);  // before the changes handed over are taken
  if (safe != LNX_NEVER) TakeModem();
  if (r.modemAt < r.modemCount) {
    QueueModem(chars);
    lane_.Publish();
  }
  lane_.SetWatermark(std::min(chars, safe));
}
