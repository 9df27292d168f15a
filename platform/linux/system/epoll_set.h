// An epoll set owned by one thread, and fds in it followed across reopens. Every source
// tags its fds with named constants of its own (epoll_event.data.u32) and turns what a wait
// found into a record of named flags; none uses the raw bits.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/system/plain_calls.h"

class EpollSet {
 public:
  EpollSet() = default;
  ~EpollSet() {
    if (fd_ >= 0) close(fd_);
  }
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // 0 or an errno value.
  int Open() {
    if (fd_ < 0) fd_ = epoll_create1(EPOLL_CLOEXEC);
    return fd_ >= 0 ? 0 : errno;
  }
  int Add(int fd, uint32_t tag, uint32_t events) { return Ctl(EPOLL_CTL_ADD, fd, tag, events); }
  int Modify(int fd, uint32_t tag, uint32_t events) { return Ctl(EPOLL_CTL_MOD, fd, tag, events); }
  void Remove(int fd) { epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }
  // The number of events (0 on a timeout or an interrupted wait).
  int Wait(epoll_event* events, int most, int timeoutMs) {
    int n = LnxEpollWait(fd_, events, most, timeoutMs);
    return n < 0 ? 0 : n;
  }

 private:
  int Ctl(int op, int fd, uint32_t tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = tag;
    return epoll_ctl(fd_, op, fd, &ev) == 0 ? 0 : errno;
  }
  int fd_ = -1;
};

// One device's fd in a set, watched for some events or not at all. A device that was closed
// and opened again may have the same fd number: its count of opens tells them apart, and a
// closed fd has left the set by itself. Not watched means out of the set: a hung-up fd would
// report EPOLLHUP whatever it is watched for.
class EpollWatch {
 public:
  EpollWatch(EpollSet& set, uint32_t tag) : set_(set), tag_(tag) {}

  // Watches fd (opened for the opens-th time) for events, or not at all (fd < 0 or no events).
  void Set(int fd, uint32_t opens, uint32_t events) {
    bool same = fd >= 0 && fd == fd_ && opens == opens_;
    if (fd < 0 || events == 0) {
      if (same && events_ != 0) set_.Remove(fd_);
      events_ = 0;
      fd_ = fd;
      opens_ = opens;
      return;
    }
    if (same && events_ == events) return;
    int err = same && events_ != 0 ? set_.Modify(fd, tag_, events) : set_.Add(fd, tag_, events);
    fd_ = fd;
    opens_ = opens;
    events_ = err == 0 ? events : 0;
  }
  bool Watched() const { return events_ != 0; }
  uint32_t Events() const { return events_; }

 private:
  EpollSet& set_;
  const uint32_t tag_;
  int fd_ = -1;
  uint32_t opens_ = 0;
  uint32_t events_ = 0;
};
