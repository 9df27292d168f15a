#include "platform/linux/ports/low_latency.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/ports/crash_slots.h"
#include "platform/linux/ports/low_latency_sysfs.h"

namespace {

// What the crash handler needs to put one port back, all prepared beforehand.
constexpr size_t kPathMax = 512, kTextMax = 24;
struct LatencySaved {
  int fd = -1;
  const TtyDriverIo* io = nullptr;
  bool serial = false;
  serial_struct saved{};
  bool timer = false, trig = false;
  char timerPath[kPathMax] = {}, timerText[kTextMax] = {};
  char trigPath[kPathMax] = {}, trigText[kTextMax] = {};
};
CrashSlots<LatencySaved, 8> gSlots;

bool Copy(char* dst, size_t size, const std::string& src) {
  if (src.size() >= size) return false;
  std::memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// A device that is gone (unplugged, hung up) cannot take its settings back, and need not.
bool Gone(int err) {
  return err == ENODEV || err == ENXIO || err == EIO || err == ENOENT;
}

void Keep(int* first, int err) {
  if (err != 0 && !Gone(err) && *first == 0) *first = err;
}

// Signal-safe: the slot's io, its prepared paths and values, nothing else.
int RestoreSlot(const LatencySaved& s) {
  int first = 0;
  if (s.trig) Keep(&first, s.io->writeText(s.io->ctx, s.trigPath, s.trigText));
  if (s.timer) Keep(&first, s.io->writeText(s.io->ctx, s.timerPath, s.timerText));
  if (s.serial) Keep(&first, s.io->setSerial(s.io->ctx, s.fd, &s.saved));
  return first;
}

uint64_t CharNs(uint32_t baud) {
  return baud == 0 ? 0 : 10ull * 1000000000ull / baud;  // 8N1; close enough for a note
}

std::string Reason(TtyLatencyMode mode, int err) {
  if (mode == TtyLatencyMode::LeaveAlone) return "left as found";
  if (err == EPERM || err == EACCES) return "no permission";
  if (err == 0 || err == EINVAL || err == ENOTTY || err == EOPNOTSUPP || err == ENOENT)
    return "not settable";
  char buf[256];
  return ::strerror_r(err, buf, sizeof buf);
}

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ", ";
  *list += item;
}

bool Ftdi(const TtyLatencyReport& r) {
  return r.driver == "ftdi_sio";
}

}  // namespace

uint16_t TtyTriggerFor(uint32_t baud) {
  if (baud <= 115200) return 1;
  return static_cast<uint16_t>((baud + 115199) / 115200);
}

struct TtyLowLatency::Found {
  bool hasSerial = false;
  serial_struct serial{};
};

const TtyLatencyReport& TtyLowLatency::Apply(int fd, const std::string& path, uint32_t baud,
                                             TtyLatencyMode mode) {
  Restore();
  report_ = {};
  mode_ = mode;
  fd_ = fd;
  open_ = true;
  base_ = root_ + "/class/tty/" + TtySysfsName(path);
  report_.driver = TtySysfsDriver(base_);
  Found f;
  f.hasSerial = io_->getSerial(io_->ctx, fd, &f.serial) == 0;
  if (const TtyDriverRow* row = TtyDriverRowOf(report_.driver.c_str())) report_.model = row->model;
  int err = 0;
  trigFound_ = 0;
  long trig = TtySysfsNumber(*io_, base_ + "/rx_trig_bytes", &trigSaved_, &err);
  trigCapable_ = trig > 0;
  if (trigCapable_) {
    trigFound_ = static_cast<uint16_t>(trig);
    if (report_.driver.empty()) report_.driver = "serial8250";
    report_.model = TtyDriverRowOf("serial8250")->model;
    report_.model.triggerBytes = trigFound_;
  }
  if (mode == TtyLatencyMode::Lowest && f.hasSerial) ApplySerial(f);
  if (Ftdi(report_)) ApplyTimer(f);
  if (trigCapable_ && mode == TtyLatencyMode::Lowest) ApplyTrigger(baud);
  Finish(baud);
  return report_;
}

void TtyLowLatency::ApplySerial(Found& f) {
  saved_ = f.serial;
  if (f.serial.flags & ASYNC_LOW_LATENCY) return;
  serial_struct want = f.serial;
  want.flags |= ASYNC_LOW_LATENCY;
  int err = io_->setSerial(io_->ctx, fd_, &want);
  if (err != 0) {
    report_.refused = err;
    return;
  }
  serial_struct now{};
  if (io_->getSerial(io_->ctx, fd_, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY)) {
    serialSet_ = true;
    f.serial = now;
    if (!Ftdi(report_)) Add(&report_.changed, "low latency");
    return;
  }
  // Taken but not kept (a driver without the flag): put back what was there.
  io_->setSerial(io_->ctx, fd_, &saved_);
}

void TtyLowLatency::ApplyTimer(Found& f) {
  std::string path = base_ + "/device/latency_timer";
  int err = 0;
  long ms = TtySysfsNumber(*io_, path, &timerSaved_, &err);
  bool flag = f.hasSerial && (f.serial.flags & ASYNC_LOW_LATENCY);
  // High-speed chips (a 60 MHz base clock) send 512-byte packets: 510 data bytes.
  if (f.hasSerial && f.serial.baud_base == 60000000) report_.model.packetBytes = 510;
  if (ms < 0) ms = flag ? 1 : 16;  // a chip without the file has a fixed timer
  if (ms > 1 && mode_ == TtyLatencyMode::Lowest && err == 0) {
    int werr = io_->writeText(io_->ctx, path.c_str(), "1");
    if (werr == 0 && TtySysfsNumber(*io_, path, nullptr, &err) == 1) {
      timerWritten_ = true;
      ms = 1;
    } else if (werr != 0) {
      report_.refused = werr;
    }
  }
  timerMs_ = static_cast<uint32_t>(ms);
  report_.model.flushUs = timerMs_ * 1000;
  if (timerMs_ == 1 && (serialSet_ || timerWritten_)) Add(&report_.changed, "latency timer 1 ms");
  refusedWhat_ = "latency timer " + std::to_string(timerMs_) + " ms";
}

void TtyLowLatency::ApplyTrigger(uint32_t baud) {
  std::string path = base_ + "/rx_trig_bytes";
  uint16_t want = TtyTriggerFor(baud);
  int err = 0;
  long now = TtySysfsNumber(*io_, path, nullptr, &err);
  if (now < 0) return;
  // Back to what was found when the rate no longer needs less.
  bool found = want >= trigFound_;
  std::string text = found ? trigSaved_ : std::to_string(want);
  if ((found ? trigFound_ : want) != now) {
    int werr = io_->writeText(io_->ctx, path.c_str(), text.c_str());
    if (werr != 0) {
      report_.refused = werr;
    } else {
      trigWritten_ = want < trigFound_;
      now = TtySysfsNumber(*io_, path, nullptr, &err);
    }
  }
  if (now > 0) report_.model.triggerBytes = static_cast<uint16_t>(now);
  if (trigWritten_) Add(&report_.changed, "receive trigger " + std::to_string(now));
  refusedWhat_ = "receive trigger " + std::to_string(report_.model.triggerBytes) + " bytes";
}

void TtyLowLatency::Finish(uint32_t baud) {
  if (trigCapable_ && refusedWhat_.empty())
    refusedWhat_ = "receive trigger " + std::to_string(report_.model.triggerBytes) + " bytes";
  report_.accuracyNs = TtyModelAccuracyNs(report_.model, CharNs(baud));
  report_.note.clear();
  if (report_.accuracyNs > 1000000 && !refusedWhat_.empty())
    report_.note = refusedWhat_ + "; " + Reason(mode_, report_.refused);
  Arm();
}

const TtyLatencyReport& TtyLowLatency::Rate(uint32_t baud) {
  if (!open_) return report_;
  if (trigCapable_ && mode_ == TtyLatencyMode::Lowest) {
    report_.changed.clear();
    if (serialSet_) Add(&report_.changed, "low latency");
    ApplyTrigger(baud);
  }
  Finish(baud);
  return report_;
}

void TtyLowLatency::Arm() {
  bool any = serialSet_ || timerWritten_ || trigWritten_;
  if (slot_ < 0 && any) slot_ = gSlots.Claim();
  if (slot_ < 0) return;  // more ports than slots: put back on the normal paths only
  gSlots.Disarm(slot_);   // refilled out of the handler's reach
  LatencySaved& s = gSlots[slot_];
  s.fd = fd_;
  s.io = io_;
  s.serial = serialSet_;
  s.saved = saved_;
  s.timer = timerWritten_ && Copy(s.timerPath, kPathMax, base_ + "/device/latency_timer") &&
            Copy(s.timerText, kTextMax, timerSaved_);
  s.trig = trigWritten_ && Copy(s.trigPath, kPathMax, base_ + "/rx_trig_bytes") &&
           Copy(s.trigText, kTextMax, trigSaved_);
  if (any) gSlots.Arm(slot_);
}

int TtyLowLatency::Restore() {
  if (!open_) return 0;
  // A crash handler that came first has put it back already.
  bool due = slot_ < 0 || gSlots.Release(slot_);
  slot_ = -1;
  int first = 0;
  if (due) {
    if (trigWritten_)
      Keep(&first,
           io_->writeText(io_->ctx, (base_ + "/rx_trig_bytes").c_str(), trigSaved_.c_str()));
    if (timerWritten_)
      Keep(&first, io_->writeText(io_->ctx, (base_ + "/device/latency_timer").c_str(),
                                  timerSaved_.c_str()));
    if (serialSet_) Keep(&first, io_->setSerial(io_->ctx, fd_, &saved_));
  }
  open_ = false;
  serialSet_ = timerWritten_ = trigWritten_ = trigCapable_ = false;
  refusedWhat_.clear();
  fd_ = -1;
  return first;
}

void TtyLatencyRestoreAllFromSignal() {
  gSlots.PutBackAll(RestoreSlot);
}
