// CapStore: the recording, three parallel arrays of CAP_STORE_SLOTS events and a count.
// An event is appended only while count < CAP_STORE_SLOTS - 2, so the last two slots are
// never filled. When the free part falls below minFreeKb, the overflow rule keeps only the
// newest rescueKb KB (1 KB = 1024 events) and recording goes on.
#pragma once

#include <cstdint>

constexpr int32_t CAP_STORE_SLOTS = 131072;
constexpr int32_t CAP_STORE_MAX = 131070;
constexpr int32_t CAP_STORE_KB = 128;

struct CapStore {
  uint16_t* flags = nullptr;
  uint16_t* timer = nullptr;
  uint8_t* data = nullptr;
  int32_t count = 0;
};

extern CapStore capStore;

// Allocates the three arrays (flags, timer, data). Returns 0, or 1, 2, 3 for the array that
// could not be had (those already allocated are freed first).
int CapStoreAlloc();
void CapStoreFree();
void CapStoreReset();
// Appends one event, refreshes the free figure, applies the overflow rule; returns count - 1
// afterwards (-1 when the rule emptied the store).
int32_t CapStoreAppend(uint8_t data, uint16_t flags, uint16_t timer);
// Free KB: (C - 1 - count) div 1024.
int32_t CapStoreFreeKb();
