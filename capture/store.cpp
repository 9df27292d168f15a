#include "capture/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "platform/kit/vio.h"

CapStore capStore;
CapStoreMemory capStoreMemory = {std::malloc, std::free};

namespace {

constexpr int FIGURE_COL = 64;  // the number of the status line's "%3d KB Speicher" field
constexpr int FIGURE_ROW = 24;

template <typename T>
T* AllocateArray() {
  return static_cast<T*>(capStoreMemory.allocate(sizeof(T) * CAP_STORE_SLOTS));
}

template <typename T>
void ReleaseArray(T*& array) {
  if (array) capStoreMemory.release(array);
  array = nullptr;
}

void ShowFreeFigure() {
  char figure[16];
  std::snprintf(figure, sizeof figure, "%3d", static_cast<int>(CapStoreFreeKb()));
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
  return (CAP_STORE_SLOTS - 1 - capStore.count) / 1024;
}

int32_t CapStoreAppend(uint8_t data, uint16_t flags, uint16_t timer) {
  CapStore& s = capStore;
  if (s.count < CAP_STORE_SLOTS - 2) {
    s.flags[s.count] = flags;
    s.timer[s.count] = timer;
    s.data[s.count] = data;
    ++s.count;
    if (s.count % 1024 == 1) ShowFreeFigure();
    if (CapStoreFreeKb() < cfgSettings.minFreeKb) ApplyOverflowRule();
  }
  return s.count - 1;
}
