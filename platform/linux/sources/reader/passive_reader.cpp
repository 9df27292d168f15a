#include "platform/linux/sources/reader/passive_reader.h"

#include <algorithm>

#include "platform/linux/machine/thread_start.h"
#include "platform/linux/ports/delivery_order.h"
#include "platform/linux/ports/tty_decoder.h"

namespace {

// As the driver delivers: spread back from the read, or from where its model puts the last
// character (a 16550's receive timeout, an FTDI adapter's latency timer).
TtyWindow AsDelivered(const TtyDeliveryModel& model, const TtyReadFacts& facts, uint64_t* out) {
  return TtyModelTimes(model, facts, out);
}

}  // namespace

PassiveReader::PassiveReader(SourceHost& host) : host_(host) {
  for (int i = 0; i < 2; ++i)
    ports_[i] = std::make_unique<DevicePort>(i + 1, TtyAccess::ReadOnly, host, AsDelivered);
}

PassiveReader::~PassiveReader() {
  Stop();
  Close();
}

bool PassiveReader::Open(const std::string& com1, const std::string& com2) {
  bool ok = true;
  const std::string* paths[2] = {&com1, &com2};
  for (int i = 0; i < 2; ++i) {
    ports_[i]->SetPath(*paths[i]);
    if (paths[i]->empty()) continue;
    if (!ports_[i]->Open()) ok = false;
  }
  return ok;
}

void PassiveReader::LineSettings(int com, uint16_t divisor, uint8_t lcr) {
  Port(com).SetLine(TtyLineOf(divisor, lcr), TtyCharTimeNs(divisor, lcr));
}

int PassiveReader::Start(LnxThreadStarter& starter, const char** what) {
  if (thread_.joinable()) return 0;
  *what = "eventfd";
  if (int err = wake_.Open()) return err;
  *what = "epoll";
  if (int err = epoll_.Open()) return err;
  if (int err = epoll_.Add(wake_.Fd(), kTagWake, EPOLLIN)) return err;
  *what = "pthread_sigmask";
  buf_.reset(new uint8_t[LNX_READ_SIZE]);
  stop_.store(false);
  for (auto& port : ports_) port->WatchModem(true);
  return starter.Start(&thread_, "ke-reader", [this] { Loop(); });
}

void PassiveReader::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  wake_.Signal();
  thread_.join();
  for (auto& port : ports_) port->WatchModem(false);
}

void PassiveReader::Close() {
  for (auto& port : ports_) port->Close();
}

SourceStats PassiveReader::Stats() const {
  SourceStats s;
  auto& t = const_cast<std::thread&>(thread_);
  s.readerCpuNs = t.joinable() ? LnxThreadCpuNs(t) : cpuNs_.load();
  return s;
}

// One wake-up per chunk: a round reads what is there, stamps and queues it, moves the
// watermarks of all ports it looked at to the end of the round and delivers at once (when
// the CPU lock is free), then sleeps again. No character of the round is later than those
// watermarks, so nothing waits for another round to be delivered.
void PassiveReader::Loop() {
  while (!stop_.load(std::memory_order_acquire)) Round(Wait(WatchPorts()));
  cpuNs_.store(LnxOwnCpuNs());
}

// Puts the ports that may be read into the set (a paused one is left out: what comes waits in
// the kernel). Returns the wait's timeout: until the next retry of a device that is away, or
// none (-1).
int PassiveReader::WatchPorts() {
  int timeoutMs = -1;
  uint64_t now = 0;
  for (int i = 0; i < 2; ++i) {
    DevicePort& p = *ports_[i];
    bool read = p.Fd() >= 0 && p.Lane().MayRead();
    watch_[i].Set(p.Fd(), p.Opens(), read ? uint32_t{EPOLLIN} : 0u);
    if (!p.Down()) continue;
    if (now == 0) now = host_.ClockNs();
    int ms = p.RetryInMs(now);
    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
  }
  return timeoutMs;
}

PassiveReader::Ready PassiveReader::Wait(int timeoutMs) {
  epoll_event events[3];
  int n = epoll_.Wait(events, 3, timeoutMs);
  Ready ready;
  for (int k = 0; k < n; ++k) {
    uint32_t tag = events[k].data.u32;
    if (tag == kTagWake) {
      ready.woken = true;
      continue;
    }
    int i = tag == kTagCom2 ? 1 : 0;
    if (events[k].events & EPOLLIN)
      ready.readable[i] = true;
    else if (events[k].events & (EPOLLHUP | EPOLLERR))
      ready.hungUp[i] = true;
  }
  return ready;
}

void PassiveReader::Round(const Ready& ready) {
  if (ready.woken) wake_.Drain();
  bool looked[2] = {watch_[0].Watched(), watch_[1].Watched()};
  bool read[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    if (!looked[i]) continue;
    if (ready.readable[i])
      read[i] = ports_[i]->Read(buf_.get());
    else if (ready.hungUp[i])
      ports_[i]->Fail(EIO);
  }
  if (read[0] && read[1]) {
    TtyChunk a = ports_[0]->Chunk(), b = ports_[1]->Chunk();
    if (TtySequenceRound(a, b) >= 0) {
      // The turn may have moved a chunk out of where the driver lets it have been.
      for (auto& port : ports_)
        TtyOrderKeep(port->Window(), port->CharNs(), port->Times(), port->Pending());
    }
  }
  // Every port looked at counts as empty up to the end of the round: what comes from now on
  // is stamped later. (A character that came during the round's reads is put after them, by
  // a few microseconds at most.)
  uint64_t roundNs = host_.ClockNs();
  for (int i = 0; i < 2; ++i) {
    if (!looked[i]) continue;
    DevicePort& p = *ports_[i];
    if (read[i]) p.Commit();
    if (p.Fd() >= 0) p.SeenEmpty(roundNs);
  }
  ReopenDue();
  host_.Deliver();
}

void PassiveReader::ReopenDue() {
  if (!ports_[0]->Down() && !ports_[1]->Down()) return;
  uint64_t now = host_.ClockNs();
  for (auto& port : ports_) {
    if (stop_.load()) return;
    if (port->ReopenIfDue(now)) host_.PortStateChanged();
  }
}
