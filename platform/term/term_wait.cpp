// Waits: see term_wait.h. Timeouts run on the system's clock; whether a frame is due, on
// the frame clock (term_frame.h), which a test may set.
#include "platform/term/term_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/term/term_frame.h"
#include "platform/term/term_keys.h"

namespace term_detail {

namespace {

constexpr uint64_t kInputCheckNs = 1000000;  // Poll looks at the terminal once a millisecond

}  // namespace

TermSource source;

bool DrainPipe(int fd) {
  char buf[64];
  bool any = false;
  while (read(fd, buf, sizeof buf) > 0) any = true;
  return any;
}

namespace {

// What each fd of the set is, in its event's data.
enum Slot : uint32_t { kWinchSlot, kTtySlot, kExtraSlot, kFirstInterruptSlot };

bool Watch(int epollFd, int fd, uint32_t slot) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u32 = slot;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) == 0;
}

// An fd that was closed meanwhile has left the set by itself: nothing to do then.
void Unwatch(int epollFd, int fd) {
  epoll_event e{};
  epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, &e);
}

}  // namespace

int OpenWaitSet(Term& t) {
  t.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (t.epollFd < 0) return errno;
  if (!Watch(t.epollFd, winchPipe[0], kWinchSlot) || !Watch(t.epollFd, ttyIn, kTtySlot)) {
    int e = errno;
    CloseWaitSet(t);
    return e;
  }
  t.epollTty = true;
  return 0;
}

void SetInterruptFds(Term& t, const int* fds, int count) {
  for (int i = 0; i < t.interruptCount; ++i) Unwatch(t.epollFd, t.interruptFds[i]);
  t.interruptCount = 0;
  for (int i = 0; i < count && i < 4; ++i) {
    t.interruptFds[t.interruptCount++] = fds[i];
    Watch(t.epollFd, fds[i], kFirstInterruptSlot + static_cast<uint32_t>(i));
  }
}

void CloseWaitSet(Term& t) {
  if (t.epollFd >= 0) close(t.epollFd);
  t.epollFd = -1;
  t.epollTty = false;
  t.epollExtra = -1;
}

// The terminal is read only when the wait finds input: a read of it ends with the kernel's
// queue and curses' own both empty (curses reads a byte at a time until it finds none), so
// anything typed later makes the terminal readable. A read on every turn would cost curses'
// own look (a poll) each time, a few per frame under traffic.
WaitEnd WaitFor(Term& t, int timeout_ms, int extraFd) {
  uint64_t start = NowNs();
  for (bool polled = false;; polled = true) {
    if (!t.keys.empty()) return WaitEnd::kKey;
    uint64_t now = NowNs();
    uint64_t frameNow = FrameTime(now, false);
    if (Dirty(t) && frameNow - t.lastFrameNs >= kFrameNs) Frame(t, true);
    int wait = -1;
    if (timeout_ms >= 0) {
      // At least one look, however short the time.
      uint64_t passed = (now - start) / 1000000;
      if (passed >= static_cast<uint64_t>(timeout_ms) && polled) return WaitEnd::kTimeout;
      wait =
          passed >= static_cast<uint64_t>(timeout_ms) ? 0 : timeout_ms - static_cast<int>(passed);
    }
    if (Dirty(t)) {
      int due = static_cast<int>((kFrameNs - (frameNow - t.lastFrameNs)) / 1000000) + 1;
      if (wait < 0 || due < wait) wait = due;
    }
    if (extraFd != t.epollExtra) {
      if (t.epollExtra >= 0) Unwatch(t.epollFd, t.epollExtra);
      t.epollExtra = -1;
      // An fd that cannot be waited on is as good as readable, as poll would say; one of the
      // terminal's own fds is watched already.
      if (extraFd >= 0 && Watch(t.epollFd, extraFd, kExtraSlot))
        t.epollExtra = extraFd;
      else if (extraFd >= 0 && errno != EEXIST)
        return WaitEnd::kExtra;
    }
    if (t.lost && t.epollTty) {  // a hung-up terminal would end every wait at once
      Unwatch(t.epollFd, ttyIn);
      t.epollTty = false;
    }
    epoll_event events[8];
    int r = epoll_wait(t.epollFd, events, 8, wait);
    if (r < 0 && errno != EINTR) return WaitEnd::kTimeout;
    // The terminal has just been looked at: the key poll need not look again at once.
    if (t.epollTty) t.lastInputNs = CoarseNs();
    bool resized = false, input = false, extra = false, interrupt = false;
    for (int i = 0; i < r; ++i) {
      uint32_t slot = events[i].data.u32;
      if (slot == kWinchSlot) {
        resized = true;
      } else if (slot == kTtySlot) {
        input = input || (events[i].events & EPOLLIN);
        if (events[i].events & (EPOLLHUP | EPOLLERR)) t.lost = true;
      } else if (slot == kExtraSlot) {
        extra = true;
      } else {
        interrupt = true;
      }
    }
    if (resized) {
      winchSeen = 0;
      DrainPipe(winchPipe[0]);
      QueryTerminalSize(t);
    }
    if (input) ReadInput(t);
    if (!t.keys.empty()) return WaitEnd::kKey;
    if (extra) return WaitEnd::kExtra;
    if (interrupt) return WaitEnd::kInterrupt;
  }
}

bool TermSource::Poll(uint16_t* key) {
  if (!active) return false;
  Term& t = *active;
  uint64_t now = CoarseNs();  // lastInputNs is kept on this clock alone
  if (t.keys.empty() && now - t.lastInputNs >= kInputCheckNs) {
    t.lastInputNs = now;
    if (winchSeen) {
      winchSeen = 0;
      DrainPipe(winchPipe[0]);
      QueryTerminalSize(t);
    }
    ReadInput(t);
  }
  Frame(t, false, FrameTime(now, true));
  if (t.keys.empty()) return false;
  *key = t.keys.front();
  t.keys.pop_front();
  return true;
}

bool TermSource::Wait(int timeout_ms, int extraFd) {
  if (!active) return false;
  return WaitFor(*active, timeout_ms, extraFd) == WaitEnd::kKey;
}

bool TermSource::WaitModal(int timeout_ms) {
  if (!active) return false;
  Term& t = *active;
  WaitEnd end = t.lost ? WaitEnd::kInterrupt : WaitFor(t, timeout_ms, -1);
  if (end == WaitEnd::kInterrupt) t.keys.push_back(KBD_ESC);  // unwind to the main loop
  return !t.keys.empty();
}

void TermSource::Sleep(int ms) {
  if (!active) return KbdSource::Sleep(ms);
  Term& t = *active;
  Frame(t, true);
  uint64_t end = NowNs() + static_cast<uint64_t>(ms) * 1000000;
  for (uint64_t now; (now = NowNs()) < end;) {
    pollfd fd = {winchPipe[0], POLLIN, 0};
    int left = static_cast<int>((end - now + 999999) / 1000000);
    if (poll(&fd, 1, left) > 0 && DrainPipe(winchPipe[0])) {
      winchSeen = 0;
      QueryTerminalSize(t);
      Frame(t, true);
    }
  }
}

}  // namespace term_detail
