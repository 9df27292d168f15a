#include <poll.h>

#include <algorithm>
#include <memory>

#include "platform/linux/linux_machine.h"
#include "platform/linux/linux_machine_internal.h"
#include "platform/linux/linux_port.h"

// The reader thread: one for both ports, waiting on both fds at once (see linux_machine.h).

namespace {

// Whether the port may be read this round. A port without room is paused until the
// delivery thread has made room and asks for it (ResumeReaders); while paused it is not
// polled, so its watermark stays where it was: its unread characters may be the earliest.
bool HasRoom(LinuxPort& p) {
  if (p.queue->Room() >= LNX_READ_ROOM) {
    if (p.paused.load(std::memory_order_relaxed)) {
      p.paused.store(false, std::memory_order_relaxed);
      p.resumeAsked.store(false, std::memory_order_relaxed);
    }
    return true;
  }
  // Announce the pause, then look again: the delivery thread pops, fences and then looks
  // at the flag (ResumeReaders), so one of the two sees the other.
  p.paused.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (p.queue->Room() >= LNX_READ_ROOM) {
    p.paused.store(false, std::memory_order_relaxed);
    p.resumeAsked.store(false, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

// One wake-up per chunk: a round reads what is there, stamps and queues it, moves the
// watermarks of all ports it looked at to the end of the round and delivers at once (when
// the CPU lock is free), then sleeps in poll again. No character of the round is later than
// those watermarks, so nothing waits for another round to be delivered.
void LinuxMachine::ReaderLoop() {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[LNX_READ_SIZE]);
  while (!stop_.load(std::memory_order_acquire)) {
    pollfd fds[3];
    int which[3];
    int n = 0;
    fds[n] = {readerWake_.Fd(), POLLIN, 0};
    which[n++] = -1;
    int timeoutMs = -1;
    bool down = false;
    for (int i = 0; i < 2; ++i) {
      LinuxPort& p = *ports_[i];
      if (p.fd >= 0 && !HasRoom(p)) continue;  // paused: what comes waits in the kernel
      if (p.fd >= 0) {
        fds[n] = {p.fd, POLLIN, 0};
        which[n++] = i;
      } else if (!p.path.empty()) {
        down = true;
        uint64_t now = ClockNs();
        uint64_t waitNs = p.retryNs > now ? p.retryNs - now : 0;
        int ms = static_cast<int>((waitNs + 999999) / 1000000);
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    if (poll(fds, static_cast<nfds_t>(n), timeoutMs) < 0) {
      for (int k = 0; k < n; ++k) fds[k].revents = 0;  // EINTR: a round with nothing readable
    }
    if (fds[0].revents & POLLIN) readerWake_.Drain();
    bool read[2] = {false, false};
    for (int k = 1; k < n; ++k) {
      LinuxPort& p = *ports_[which[k]];
      short ev = fds[k].revents;
      if (ev & POLLIN)
        read[which[k]] = p.Read(buf.get());
      else if (ev & (POLLHUP | POLLERR | POLLNVAL))
        p.Fail(EIO);
    }
    if (read[0] && read[1]) {
      TtyChunk a = ports_[0]->Chunk(), b = ports_[1]->Chunk();
      TtySequenceRound(a, b);
    }
    // Every port looked at counts as empty up to the end of the round: what comes from now
    // on is stamped later. (A character that came during the round's reads is put after
    // them, by a few microseconds at most.)
    uint64_t roundNs = ClockNs();
    for (int k = 1; k < n; ++k) {
      LinuxPort& p = *ports_[which[k]];
      if (read[which[k]]) p.Commit();
      if (p.fd < 0) continue;
      p.emptyNs = std::max(p.emptyNs, roundNs);
      p.watermark.store(std::max(p.emptyNs, p.lastNs), std::memory_order_release);
    }
    if (down) {
      uint64_t after = ClockNs();
      for (auto& port : ports_) {
        LinuxPort& p = *port;
        if (p.fd < 0 && !p.path.empty() && after >= p.retryNs && !stop_.load()) {
          if (p.OpenNow()) WakeMain(true);
        }
      }
    }
    DeliverFromReader();
  }
  readerCpuNs_.store(LnxOwnCpuNs());
}
