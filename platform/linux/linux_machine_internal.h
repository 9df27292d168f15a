// What the parts of the Linux machine (lock and seam, reader, delivery) share and nobody else
// needs.
#pragma once

#include <time.h>

#include <cstdint>

// The machine whose interrupt window this thread is in (the delivery thread during a
// handler). It holds the CPU lock already, so the handler's accesses go straight to the board.
extern thread_local const void* tInWindow;

// CPU time of the calling thread.
inline uint64_t LnxOwnCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
