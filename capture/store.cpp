#include "capture/store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/settings.h"
#include "platform/kit/vio.h"

CapStore capStore;

int CapStoreAlloc() {
  capStore.flags = new (std::nothrow) uint16_t[CAP_STORE_SLOTS];
  if (!capStore.flags) return 1;
  capStore.timer = new (std::nothrow) uint16_t[CAP_STORE_SLOTS];
  if (!capStore.timer) {
    delete[] capStore.flags;
    capStore.flags = nullptr;
    return 2;
  }
  capStore.data = new (std::nothrow) uint8_t[CAP_STORE_SLOTS];
  if (!capStore.data) {
    delete[] capStore.timer;
    delete[] capStore.flags;
    capStore.timer = capStore.flags = nullptr;
    return 3;
  }
  capStore.count = 0;
  return 0;
}

void CapStoreFree() {
  delete[] capStore.data;
  delete[] capStore.flags;
  delete[] capStore.timer;
  capStore.data = nullptr;
  capStore.flags = capStore.timer = nullptr;
  capStore.count = 0;
}

void CapStoreReset() { capStore.count = 0; }

int32_t CapStoreFreeKb() { return (CAP_STORE_SLOTS - 1 - capStore.count) / 1024; }

int32_t CapStoreAppend(uint8_t data, uint16_t flags, uint16_t timer) {
  CapStore& s = capStore;
  if (s.count < CAP_STORE_SLOTS - 2) {
    s.flags[s.count] = flags;
    s.timer[s.count] = timer;
    s.data[s.count] = data;
    ++s.count;
    if (s.count % 1024 == 1) {
      char figure[16];
      std::snprintf(figure, sizeof figure, "%3d", static_cast<int>(CapStoreFreeKb()));
      VioText(64, 24, figure);
    }
    if (CapStoreFreeKb() < cfgSettings.minFreeKb) {
      // Settings from a hand-edited file may ask to keep more than is stored (minFreeKb +
      // rescueKb above 128) or a negative amount: keep what there is, never read below 0.
      int32_t r = static_cast<int32_t>(cfgSettings.rescueKb) * 1024;
      if (r < 0) r = 0;
      if (r > s.count) r = s.count;
      int32_t from = s.count - r;
      if (from > 0) {
        // Same result as the ascending element copy; memmove handles the overlap.
        std::memmove(s.flags, s.flags + from, sizeof(uint16_t) * r);
        std::memmove(s.timer, s.timer + from, sizeof(uint16_t) * r);
        std::memmove(s.data, s.data + from, r);
      }
      s.count = r;
    }
  }
  return s.count - 1;
}
