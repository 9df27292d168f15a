#include "platform/linux/sources/tap/tap_relay.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/sources/tap/tap_stamps.h"

TapRelay::TapRelay(const TapRelayParts& parts)
    : host_(parts.host),
      link_(parts.link),
      dev_(parts.device),
      app_(parts.app),
      line_(parts.line),
      wake_(parts.wake),
      stop_(parts.stop),
      toDeviceBytes_(parts.toDeviceBytes),
      toAppBytes_(parts.toAppBytes),
      linkDrops_(parts.linkDrops),
      presence_(parts.link.Presence()),
      master_(parts.link.MasterFd()),
      buf_(new uint8_t[LNX_READ_SIZE + 1]),
      out_(new uint8_t[LNX_READ_SIZE + kMarkGrowth]) {}

TapRelay::~TapRelay() {
  if (timerFd_ >= 0) close(timerFd_);
}

int TapRelay::Open(const char** what) {
  *what = "epoll";
  if (int err = epoll_.Open()) return err;
  *what = "timerfd";
  if (timerFd_ < 0) timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd_ < 0) return errno;
  *what = "epoll";
  if (int err = epoll_.Add(master_, kTagApp, EPOLLIN)) return err;
  masterEvents_ = EPOLLIN;
  if (int err = epoll_.Add(wake_.Fd(), kTagWake, EPOLLIN)) return err;
  if (int err = epoll_.Add(timerFd_, kTagAlarm, EPOLLIN)) return err;
  if (presence_.Fd() >= 0)
    if (int err = epoll_.Add(presence_.Fd(), kTagPresence, EPOLLIN)) return err;
  TapReadAppTermios(master_, &appTermios_);
  return 0;
}

void TapRelay::Run() {
  while (!stop_.load(std::memory_order_acquire)) {
    Watch();
    Round(Wait());
  }
}

// The application's bytes are read while they have room and no line change waits; the
// device is read always.
void TapRelay::Watch() {
  uint32_t want = 0;
  if (app_.Up() && change_.Steady() && toDevice_.Free() > 0) want |= EPOLLIN;
  if (!toApp_.Empty()) want |= EPOLLOUT;
  if (want != masterEvents_ && epoll_.Modify(master_, kTagApp, want) == 0) masterEvents_ = want;
  want = 0;
  if (dev_.Fd() >= 0) {
    want |= EPOLLIN;
    if (!toDevice_.Empty()) want |= EPOLLOUT;
  }
  devWatch_.Set(dev_.Fd(), dev_.Opens(), want);
  devReading_ = devWatch_.Events() & EPOLLIN;
}

TapRelay::Ready TapRelay::Wait() {
  epoll_event events[4];
  int n = epoll_.Wait(events, 4, -1);
  Ready ready;
  for (int k = 0; k < n; ++k) {
    uint32_t e = events[k].events;
    switch (events[k].data.u32) {
      case kTagApp:
        if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) ready.appIn = true;
        if (e & EPOLLOUT) ready.appOut = true;
        break;
      case kTagDevice:
        if (e & EPOLLIN) ready.devIn = true;
        if (e & EPOLLOUT) ready.devOut = true;
        if (!(e & EPOLLIN) && (e & (EPOLLHUP | EPOLLERR))) ready.devHup = true;
        break;
      case kTagWake:
        ready.woken = true;
        break;
      case kTagPresence:
        ready.presence = true;
        break;
      default:
        ready.alarm = true;
        break;
    }
  }
  return ready;
}

void TapRelay::Round(const Ready& ready) {
  if (ready.woken) wake_.Drain();
  if (ready.alarm) {
    uint64_t expirations;
    ssize_t r = read(timerFd_, &expirations, sizeof expirations);
    (void)r;
    armedNs_ = 0;
  }
  bool devLooked = devReading_;
  if (ready.presence && presence_.Take()) AppLeft();
  if (ready.appIn) ReadApp();
  if (dev_.Fd() >= 0 && !toDevice_.Empty()) WriteDevice();
  FinishChange();
  bool devEmpty = devLooked;
  if (ready.devIn)
    devEmpty = ReadDevice() && devEmpty;
  else if (ready.devHup)
    dev_.Fail(EIO);
  if (!toApp_.Empty()) WriteApp();

  // Whatever the application writes from now on is stamped later than this; the device,
  // when it was looked at and gave all it had, is empty up to here.
  uint64_t roundNs = host_.ClockNs();
  if (app_.Up()) app_.Lane().SetWatermark(std::max(roundNs, app_.lastNs));
  if (devEmpty && dev_.Fd() >= 0) dev_.SeenEmpty(roundNs);
  Reopen(roundNs);
  host_.Deliver();
  Arm(roundNs);
}

// A device that is away is tried again, with the application's line as it is now.
void TapRelay::Reopen(uint64_t nowNs) {
  if (!dev_.RetryDue(nowNs) || stop_.load()) return;
  LookAtTermios(false);
  FinishChange();
  if (dev_.Open()) host_.PortStateChanged();
}

// The alarm: a queued character's time (up to kDueLateNs after it), the next try of a device
// that is away, or the next look whether the device has sent what came before a line change.
void TapRelay::Arm(uint64_t nowNs) {
  uint64_t due = host_.DueNs();
  if (due <= nowNs) due = LNX_NEVER;
  uint64_t exact = LNX_NEVER;
  if (dev_.Down()) exact = std::max(dev_.RetryNs(), nowNs + 1);
  if (uint64_t check = change_.CheckNs()) exact = std::min(exact, check);
  uint64_t at = TapAlarmNs(armedNs_, due, exact, kDueLateNs);
  if (at == armedNs_) return;
  armedNs_ = at;
  itimerspec its{};
  if (at != 0) {
    uint64_t abs = host_.MonotonicNs(at);
    its.it_value.tv_sec = static_cast<time_t>(abs / 1000000000u);
    its.it_value.tv_nsec = static_cast<long>(abs % 1000000000u);
  }
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &its, nullptr);
}
