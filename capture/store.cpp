#include "capture/store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "platform/kit/vio.h"

CapStore capStore;
CapStoreMemory capStoreMemory = {std::malloc, std::free};

namespace {

constexpr int FIGURE_COL = 64;  // the number of the status line's "%3d KB Speicher" field
constexpr int FIGURE_ROW = 24;

// The pages are touched at once: a busy line would otherwise fault one in every few frames
// while the store fills for the first time.
template <typename T>
T* AllocateArray() {
  auto* array = static_cast<T*>(capStoreMemory.allocate(sizeof(T) * CAP_STORE_SLOTS));
  if (array) std::memset(array, 0, sizeof(T) * CAP_STORE_SLOTS);
  return array;
}

template <typename T>
void ReleaseArray(T*& array) {
  if (array) capStoreMemory.release(array);
  array = nullptr;
}

// The free KB at a count.
int32_t FreeKbAt(int32_t count) {
  return (CAP_STORE_SLOTS - 1 - count) / 1024;
}

// "%3d" of the figure (0..127), without printf: under traffic it is written every 1024
// events, and printf's code is cold by then.
void ShowFreeFigure(int32_t count) {
  int32_t kb = FreeKbAt(count);
  char figure[4] = {' ', ' ', static_cast<char>('0' + kb % 10), 0};
  if (kb >= 10) figure[1] = static_cast<char>('0' + kb / 10 % 10);
  if (kb >= 100) figure[0] = static_cast<char>('0' + kb / 100);
  VioText(FIGURE_COL, FIGURE_ROW, figure);
}

// Events the overflow rule keeps. The buffer dialog keeps minFreeKb + rescueKb within 128,
// but the settings file is read unchecked: clamp the pair the way the dialog would have,
// minFreeKb to 128 and rescueKb to 0..128 - minFreeKb. The rule fires only when count >=
// C - 1024 * minFreeKb, so the result never exceeds count and the copy never starts below 0.
int32_t RescueCount() {
  int32_t minFree = std::min<int32_t>(cfgSettings.minFreeKb, CAP_STORE_KB);
  int32_t rescue = std::clamp<int32_t>(cfgSettings.rescueKb, 0, CAP_STORE_KB - minFree);
  return rescue * 1024;
}

void ApplyOverflowRule() {
  CapStore& s = capStore;
  int32_t r = RescueCount();
  int32_t from = s.count - r;
  if (from > 0) {
    // The source lies above the destination; memmove gives the ascending copy's result.
    std::memmove(s.flags, s.flags + from, sizeof(uint16_t) * r);
    std::memmove(s.timer, s.timer + from, sizeof(uint16_t) * r);
    std::memmove(s.data, s.data + from, r);
    s.front += static_cast<uint64_t>(from);
  }
  s.count = r;
}

}  // namespace

int CapStoreAlloc() {
  CapStoreReset();
  capStore.flags = AllocateArray<uint16_t>();
  if (!capStore.flags) return 1;
  capStore.timer = AllocateArray<uint16_t>();
  if (!capStore.timer) {
    ReleaseArray(capStore.flags);
    return 2;
  }
  capStore.data = AllocateArray<uint8_t>();
  if (!capStore.data) {
    ReleaseArray(capStore.timer);
    ReleaseArray(capStore.flags);
    return 3;
  }
  return 0;
}

void CapStoreFree() {
  ReleaseArray(capStore.data);
  ReleaseArray(capStore.flags);
  ReleaseArray(capStore.timer);
  capStore.count = 0;
}

void CapStoreReset() {
  capStore.count = 0;
  capStore.front = 0;
  ++capStore.generation;
}

void CapStoreLoaded(int32_t count) {
  CapStoreReset();
  capStore.count = count;
}

int32_t CapStoreFreeKb() {
  return FreeKbAt(capStore.count);
}

int32_t CapStoreAppend(uint8_t data, uint16_t flags, uint16_t timer) {
  CapStore& s = capStore;
  if (s.count < CAP_STORE_SLOTS - 2) {
    s.flags[s.count] = flags;
    s.timer[s.count] = timer;
    s.data[s.count] = data;
    ++s.count;
    if (s.count % 1024 == 1) ShowFreeFigure(s.count);
    if (CapStoreFreeKb() < cfgSettings.minFreeKb) ApplyOverflowRule();
  }
  return s.count - 1;
}

// An append to count c applies the rule when (C - 1 - c) div 1024 < minFreeKb, so the counts
// up to C - 1 - 1024 * minFreeKb are safe (all of them for a rule of 0 KB or less).
int32_t CapStoreRunRoom() {
  const int32_t count = capStore.count;
  int64_t room = CAP_STORE_MAX - count;
  if (cfgSettings.minFreeKb > 0)
    room = std::min<int64_t>(room,
                             CAP_STORE_SLOTS - 1 - 1024 * int64_t{cfgSettings.minFreeKb} - count);
  return static_cast<int32_t>(std::max<int64_t>(room, 0));
}

int32_t CapStoreAppendRun(const uint8_t* data, const uint16_t* flags, const uint16_t* timer,
                          int32_t n) {
  CapStore& s = capStore;
  const int32_t first = s.count;
  if (n <= 0) return first;
  std::memcpy(s.flags + first, flags, sizeof(uint16_t) * n);
  std::memcpy(s.timer + first, timer, sizeof(uint16_t) * n);
  std::memcpy(s.data + first, data, n);
  s.count += n;
  // The figure of the last count that ends in 1 (mod 1024) among those passed: the earlier
  // ones wrote the same cells.
  int32_t shown = s.count - (s.count - 1) % 1024;
  if (shown > first) ShowFreeFigure(shown);
  return first;
}
