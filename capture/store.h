// CapStore: the recording, three parallel arrays of CAP_STORE_SLOTS events and a count.
// An event is appended only while count < CAP_STORE_SLOTS - 2, so the last two slots are
// never filled. When the free part falls below minFreeKb, the overflow rule keeps only the
// newest rescueKb KB (1 KB = 1024 events) and recording goes on. Main loop only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t CAP_STORE_SLOTS = 131072;
constexpr int32_t CAP_STORE_MAX = 131070;
constexpr int32_t CAP_STORE_KB = 128;

struct CapStore {
  uint16_t* flags = nullptr;
  uint16_t* timer = nullptr;
  uint8_t* data = nullptr;
  int32_t count = 0;
  // How those who follow the store (the analysis) tell what changed under them: index i
  // holds event front + i of the recording (the overflow rule moves front on by the events
  // that left), and generation changes whenever the whole contents are replaced (cleared,
  // allocated, loaded), which also starts front at 0 again.
  uint64_t front = 0;
  uint32_t generation = 0;
};

extern CapStore capStore;

// Where the three arrays come from: std::malloc and std::free. Tests replace them to make
// one allocation fail and to watch what is released.
struct CapStoreMemory {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};
extern CapStoreMemory capStoreMemory;

// Allocates the three arrays in the order flags, timer, data. Returns 0, or 1, 2, 3 for the
// array that could not be had (those already allocated are freed first).
int CapStoreAlloc();
// Frees data, then flags, then timer.
void CapStoreFree();
// count = 0; the array contents stay.
void CapStoreReset();
// The arrays were filled with count events of another recording (a capture file loaded).
void CapStoreLoaded(int32_t count);
// Appends one event, refreshes the free figure, applies the overflow rule; returns count - 1
// afterwards: normally the index of the new event, the last stored event when the store is
// full, and -1 when the rule emptied the store (rescueKb 0), which is no event to read.
int32_t CapStoreAppend(uint8_t data, uint16_t flags, uint16_t timer);
// Free KB: (C - 1 - count) div 1024.
int32_t CapStoreFreeKb();

// The batch path beside CapStoreAppend (CapTakeRun): how many events may be appended one
// after another before one of them would fill the store or apply the overflow rule (0: the
// next may; it takes CapStoreAppend), and n of them (n <= CapStoreRunRoom()) appended as n
// CapStoreAppend calls would, free figure included; returns the index of the first.
int32_t CapStoreRunRoom();
int32_t CapStoreAppendRun(const uint8_t* data, const uint16_t* flags, const uint16_t* timer,
                          int32_t n);
