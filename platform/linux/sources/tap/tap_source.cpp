#include "platform/linux/sources/tap/tap_source.h"

#include "platform/linux/machine/thread_start.h"
#include "platform/linux/sources/tap/tap_stamps.h"

namespace {

// A chunk read before the device's previous character is due follows it at the line's pace
// (tap_stamps.h); else as the driver delivers.
TtyWindow TapDeviceTimes(const TtyDeliveryModel& model, const TtyReadFacts& facts, uint64_t* out) {
  if (facts.prevNs != 0 && facts.prevNs >= facts.readNs) {
    TapReadTimes(facts.readNs, facts.prevNs, facts.prevNs, facts.charNs, facts.count, out);
    return {out[0], out[0], out[0], facts.prevNs};
  }
  return TtyModelTimes(model, facts, out);
}

}  // namespace

TapSource::TapSource(SourceHost& host)
    : host_(host), app_(host.Lane(1)), device_(2, TtyAccess::ReadWrite, host, TapDeviceTimes) {}

TapSource::~TapSource() {
  Stop();
  Close();
}

bool TapSource::Open(const std::string& device, const std::string& linkPath, std::string* error) {
  if (link_.IsOpen()) {
    if (error) *error = "tap mode: already open";
    return false;
  }
  std::string message;
  if (link_.Open(linkPath, &message) != 0) {
    if (error) *error = message;
    return false;
  }
  app_.SetOpen(linkPath, host_.ClockNs());
  device_.SetPath(device);
  line_.Apply();
  device_.Open();
  return true;
}

int TapSource::Start(LnxThreadStarter& starter, const char** what) {
  if (thread_.joinable()) return 0;
  *what = "eventfd";
  if (int err = wake_.Open()) return err;
  relay_ = std::make_unique<TapRelay>(TapRelayParts{
      host_, link_, device_, app_, line_, wake_, stop_, toDeviceBytes_, toAppBytes_, linkDrops_});
  if (int err = relay_->Open(what)) return err;
  *what = "pthread_sigmask";
  stop_.store(false);
  device_.WatchModem(true);
  return starter.Start(&thread_, "ke-relay", [this] {
    relay_->Run();
    cpuNs_.store(LnxOwnCpuNs());
  });
}

void TapSource::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  wake_.Signal();
  thread_.join();
  device_.WatchModem(false);
}

void TapSource::Close() {
  // The link first, so that nobody opens a port that is going away.
  link_.Close();
  app_.Close();
  device_.Close();
}

LinuxPortStatus TapSource::Status(int com) const {
  if (com != 2) return app_.Status();
  LinuxPortStatus s = device_.Status();
  s.linkDropped = linkDrops_.load(std::memory_order_relaxed);
  return s;
}

std::string TapSource::Device(int com) const {
  return com == 2 ? device_.Path() : app_.Path();
}

uint64_t TapSource::CharTimeNs(int com) const {
  return com == 2 ? device_.CharNs() : app_.CharNs();
}

SourceStats TapSource::Stats() const {
  SourceStats s;
  auto& t = const_cast<std::thread&>(thread_);
  s.relayCpuNs = t.joinable() ? LnxThreadCpuNs(t) : cpuNs_.load();
  s.toDevice = toDeviceBytes_.load(std::memory_order_relaxed);
  s.toApplication = toAppBytes_.load(std::memory_order_relaxed);
  return s;
}
