// The relay's side of the device: the application's bytes written to it and recorded on COM1,
// its answers read, recorded on COM2 and put on their way to the application.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>

#include "platform/linux/sources/tap/tap_input.h"
#include "platform/linux/sources/tap/tap_relay.h"
#include "platform/linux/sources/tap/tap_stamps.h"

void TapRelay::WriteDevice() {
  size_t n = toDevice_.Peek(out_.get(), LNX_READ_SIZE);
  size_t before = toDevice_.Size();
  int err = toDevice_.WriteTo(dev_.Fd(), n);
  uint64_t writeNs = host_.ClockNs();
  size_t k = before - toDevice_.Size();
  if (k > 0) Record(k, writeNs);
  if (err != 0) dev_.Fail(err);
}

// What went to the device is recorded on COM1.
void TapRelay::Record(size_t k, uint64_t writeNs) {
  uint64_t c = app_.CharNs();
  uint64_t* times = app_.Times();
  TapWriteTimes(writeNs, app_.lastNs, c, k, times);
  TapTakeTurn(times, k, app_.lastNs, dev_.LastCharNs(), c);
  PortLane& lane = app_.Lane();
  for (size_t i = 0; i < k; ++i) lane.Push(times[i], LineEvent::Data, out_[i]);
  app_.lastNs = times[k - 1];
  lane.Publish();
  toDeviceBytes_.fetch_add(k, std::memory_order_relaxed);
}

// One read of the device: stamped and queued on COM2, and what the application would have
// read from it put on its way. True when the read took all there was.
bool TapRelay::ReadDevice() {
  if (!dev_.Read(buf_.get())) return dev_.Fd() >= 0;
  // The turn rule looks at real characters: the device's open is no message.
  TapTakeTurn(dev_.Times(), dev_.Pending(), dev_.LastCharNs(), app_.lastNs, dev_.CharNs());
  dev_.Commit();
  ToApp();
  return dev_.TookAll();
}

// What the application reads of a device read, on its way; what its side has no room for is
// dropped (counted), and nothing is kept while it has its port closed.
void TapRelay::ToApp() {
  if (!presence_.Present()) return;
  tcflag_t iflag = appTermios_.iflag, lflag = appTermios_.lflag;
  size_t k = dev_.Pending(), n = 0;
  const TtyChar* chars = dev_.Chars();
  bool marks = false;
  for (size_t i = 0; i < k && !marks; ++i) marks = chars[i].marked;
  if (!marks && TapAppTakesDataAsIs(iflag, lflag)) {
    for (size_t i = 0; i < k; ++i) out_[n++] = chars[i].byte;
    PutForApp(n);
    return;
  }
  for (size_t i = 0; i < k; ++i) {
    LineEvent e = dev_.EventOf(i);
    TapAppInput in = TapAppInputFor(e, e == LineEvent::Break ? 0 : chars[i].byte, iflag, lflag);
    if (in.interrupt) ioctl(master_, TIOCSIG, SIGINT);  // no controlling tty: nothing
    if (in.flushInput) {
      PutForApp(n);
      n = 0;
      toApp_.Clear();
      tcflush(link_.SlaveFd(), TCIFLUSH);
    }
    for (uint8_t b = 0; b < in.size; ++b) out_[n++] = in.bytes[b];
  }
  PutForApp(n);
}

void TapRelay::PutForApp(size_t n) {
  // A reader that lags for a moment (the machine is busy) loses nothing: the side grows.
  if (toApp_.Free() < n && toApp_.Capacity() < kAppMost)
    toApp_.Grow(std::min(kAppMost, std::max(2 * toApp_.Capacity(), toApp_.Size() + n)));
  size_t put = toApp_.Put(out_.get(), n);
  if (put < n) linkDrops_.fetch_add(n - put, std::memory_order_relaxed);
}
