// read and epoll_wait without the C library's cancellation points. In a process with threads
// glibc turns the calling thread's cancellation on and off around every such call, two atomic
// operations each time; the program's threads are never cancelled (they stop by their flags),
// and its reading loops make several of these calls per chunk. The results are the library's:
// -1 with errno set on failure.
#pragma once

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

inline ssize_t LnxRead(int fd, void* buf, size_t n) {
  return syscall(SYS_read, fd, buf, n);
}

// epoll_pwait without a mask is epoll_wait, and every architecture has it.
inline int LnxEpollWait(int epfd, epoll_event* events, int most, int timeoutMs) {
  return static_cast<int>(syscall(SYS_epoll_pwait, epfd, events, most, timeoutMs, nullptr, 0));
}
