// Time base: the relative time of a stored event in one of five units, and its absolute time
// in seconds since the first stored event. The conversion constants are kept bit for bit,
// because they decide where the truncated results change.
//
// The absolute time comes from DspTickSum, a running sum of tick deltas that moves one step
// per neighbouring line drawn. It is valid only while the store's events 1..index are the
// ones it was built from; the views restart it whenever the store may have changed under it.
// A saturated delta (CAP_DELTA_SATURATED: a silence of 15 minutes or more) makes its relative
// time an overflow in every base and every absolute time from it on a lower bound (atLeast).
#pragma once

#include <bit>
#include <cstdint>

#include "capture/event.h"

constexpr uint8_t DSP_TIME_OVERFLOW = 2;
constexpr int DSP_TIME_BASES = 5;

// 1 / 1190.05 clocks per ms, as a 64-bit float.
constexpr double DSP_K1MS = std::bit_cast<double>(0x3F4B88F28268FB6CULL);
// 1 / 238000 clocks per 200 ms, as a 32-bit float (widened exactly where it is used).
constexpr float DSP_K200MS = std::bit_cast<float>(0x368CFC2AU);
// Ticks per second, as a 32-bit float: slightly above 18.2, so 182 ticks give 9 s.
constexpr float DSP_K1S = std::bit_cast<float>(0x4191999AU);
constexpr float DSP_K1MIN = 1092.0f;
// Ticks per second for the absolute time, as a 64-bit float.
constexpr double DSP_TICKS_PER_S = 18.2;
// Largest elapsed clock count the 10 us base shows (254 units).
constexpr uint16_t DSP_MAX_CLOCKS_10US = 3034;

static_assert(DSP_K1MS == 0.0008403);
static_assert(std::bit_cast<uint32_t>(DSP_K1MIN) == 0x44888000U);
static_assert(std::bit_cast<uint64_t>(DSP_TICKS_PER_S) == 0x4032333333333333ULL);

// A relative time: value 0..255 in the unit; meaningless (255 here) when overflow is set.
struct DspRel {
  uint8_t value;
  uint8_t overflow;  // 0 or DSP_TIME_OVERFLOW
};

// One conversion routine: previous event's timer word, this event's tick delta, its timer.
using DspRelRoutine = DspRel (*)(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);

DspRel DspRel10us(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);
DspRel DspRel1ms(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);
DspRel DspRel200ms(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);
DspRel DspRel1s(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);
DspRel DspRel1min(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer);

// Indexed by timeBase: 10 us, 1 ms, 200 ms, 1 s, 1 min.
extern const DspRelRoutine DspRelTime[DSP_TIME_BASES];

// Timer clocks between two events (CapElapsedClocks) in 32 bits. A fine value that wrapped
// with a tick delta of 0 gives a huge E, an overflow in every base that uses E.
inline uint32_t DspElapsedClocks(uint16_t prevTimer, uint16_t tickDelta, uint16_t thisTimer) {
  return static_cast<uint32_t>(CapElapsedClocks(prevTimer, tickDelta, thisTimer));
}

struct DspTickSumState {
  int32_t index = 0;      // store index whose sum is held
  int32_t sum = 0;        // tick deltas of the store's events 1..index
  int32_t saturated = 0;  // how many of those deltas are saturated
};
extern DspTickSumState DspTickSum;

struct DspTimes {
  double seconds;  // absolute time since the first stored event
  uint8_t rel;     // relative value in the current unit
  uint8_t overflow;
  bool atLeast = false;  // seconds is a lower bound: a saturated delta lies before
};

// Times of stored event n (0 <= n < count) in the current time base.
DspTimes DspEventTimes(int32_t n);

// The two halves of DspEventTimes, for a line drawn later from words taken now: the running
// sum brought to stored event n (event 0 starts it afresh), and the relative time of an event
// from its predecessor's timer word and its own flags and timer words. After DspTickSumTo,
// DspTickSum.saturated tells whether the sum is a lower bound.
int32_t DspTickSumTo(int32_t n);
DspRel DspRelOf(uint16_t prevTimer, uint16_t flags, uint16_t timer);

// Starts the running sum afresh (the store was emptied, loaded or compacted).
void DspTickSumReset();

// The time base actually used: a setting outside 0..4 (a hand-edited file) counts as 1 ms.
int DspTimeBaseIndex(int timeBase);

// Unit names as the list shows them, 7 characters each.
extern const char DspTimeUnitNames[DSP_TIME_BASES][8];
const char* DspTimeUnitName(int timeBase);
