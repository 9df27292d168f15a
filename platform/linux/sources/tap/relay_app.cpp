// The relay's side of the application: its packets (data and line changes) and what goes to it.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/sources/tap/tap_packet.h"
#include "platform/linux/sources/tap/tap_relay.h"

// Packets from the master until it is empty, the buffer full, or a line change waits; the
// order of a change against the bytes around it is change_'s (tap_change.h).
void TapRelay::ReadApp() {
  PortLane::Counts& counts = app_.Lane().Produced();
  while (change_.ReadsLink() && app_.Up()) {
    if (change_.Taking() && toDevice_.Free() <= LNX_READ_SIZE && toDevice_.Capacity() < kDrainMost)
      toDevice_.Grow(std::min(kDrainMost, 2 * toDevice_.Capacity()));
    size_t room = toDevice_.Free();
    if (room == 0) {
      change_.Full();  // what comes now waits in the link
      break;
    }
    // An application that cleared EXTPROC announces no change: look before every read. One
    // seen now stops the reading, unless the link is being taken ahead of a change already.
    if (!(appTermios_.lflag & EXTPROC)) {
      LookAtTermios(false);
      if (!change_.ReadsLink()) break;
    }
    ssize_t r = read(master_, buf_.get(), std::min(room, LNX_READ_SIZE) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      change_.LinkEmpty();
      break;
    }
    if (r <= 0) {
      AppFailed(r < 0 ? errno : EIO);
      break;
    }
    TapPacket p = TapDecodePacket(buf_.get(), static_cast<size_t>(r));
    if (p.kind == TapPacketKind::Status) {
      Status(p.status);
      continue;
    }
    toDevice_.Put(p.data, p.size);
    counts.bytesRead += p.size;
    ++counts.reads;
    // A read shorter than asked took all there was: no read more to hear EAGAIN. (Ahead of a
    // change, the read that finds the link empty also moves what the kernel still holds on
    // its way into it.)
    if (!change_.Taking() && p.size < std::min(room, LNX_READ_SIZE)) break;
  }
  change_.ReadEnds();
  app_.Lane().Publish();
}

void TapRelay::Status(uint8_t status) {
  // What the application threw away was never sent: the buffers held it for the far side.
  if (status & TIOCPKT_FLUSHREAD) toApp_.Clear();
  if (status & TIOCPKT_FLUSHWRITE) toDevice_.Clear();
  if (status & TIOCPKT_IOCTL) LookAtTermios(true);
}

// Reads the application's termios again, and tells change_ its line.
void TapRelay::LookAtTermios(bool announced) {
  TapAppTermios tt;
  if (TapReadAppTermios(master_, &tt) != 0) return;
  appTermios_ = tt;
  change_.Seen(TapAppLineOf(tt), announced);
}

// The new line goes to the device once what came before it has gone out.
void TapRelay::FinishChange() {
  if (change_.Now() != TapLineChange::State::Draining) return;
  if (dev_.Fd() >= 0 && (!toDevice_.Empty() || !change_.Sent(DeviceDrain(), host_.ClockNs())))
    return;
  line_.SetApplication(change_.Apply());  // the UARTs follow under the CPU lock
}

// What the device's driver tells of the bytes it still holds.
TapDrain TapRelay::DeviceDrain() const {
  TapDrain d;
  d.charNs = dev_.CharNs();
  int queued = 0;
  if (ioctl(dev_.Fd(), TIOCOUTQ, &queued) == 0) d.outq = queued;
  unsigned lsr = 0;
  if (ioctl(dev_.Fd(), TIOCSERGETLSR, &lsr) == 0) d.transmitterEmpty = (lsr & TIOCSER_TEMT) ? 1 : 0;
  d.fifoChars = dev_.TxFifoChars();
  return d;
}

void TapRelay::WriteApp() {
  size_t before = toApp_.Size();
  int err = toApp_.WriteTo(master_);
  toAppBytes_.fetch_add(before - toApp_.Size(), std::memory_order_relaxed);
  if (err != 0) AppFailed(err);
}

// Every opener closed the port: what waits for it is thrown away, as a closed port does not
// keep what it receives. (The flush's own status packet clears the relay's buffer again.)
void TapRelay::AppLeft() {
  toApp_.Clear();
  tcflush(link_.SlaveFd(), TCIFLUSH);
}

// The master failed, which the slave kept open here should never let happen: COM1 is
// reported and no longer read.
void TapRelay::AppFailed(int err) {
  app_.SetFailed(err);
  host_.PortStateChanged();
}
