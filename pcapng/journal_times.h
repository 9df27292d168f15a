// The per-byte times of a packet (KE-MIR's option TIMES): for each byte after the first,
// how much its distance to the byte before differs from the previous distance (0 for the
// first), as LEB128 values: an even value is one byte's change, zigzag-coded, shifted left by
// one; an odd value n is n >> 1 bytes in a row at the distance before. Bytes of one read are
// spread at the character time, so a chunk of them costs a few bytes of times, whatever its
// length; bytes of ragged reads cost up to a few bytes each.
//
// An option holds at most 65535 bytes, less than the times of a long packet may take: they
// are then written as several TIMES options in a row, each cut after a whole value, whose
// data read one after the other is the packet's times. A file of one option reads the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcapng/journal_types.h"  // JNL_TIMES_MAX_GAP_NS

class JnlTimesEncoder {
 public:
  void Start(uint64_t firstNs, std::vector<uint8_t>* out);
  // Appends the next byte's time (never before the previous one, at most
  // JNL_TIMES_MAX_GAP_NS after it).
  void Add(uint64_t ns);
  // Writes what is held back: call before the data is used.
  void Finish();

 private:
  std::vector<uint8_t>* out_ = nullptr;
  uint64_t last_ = 0;
  uint64_t lastGap_ = 0;
  uint64_t same_ = 0;  // bytes at the distance before, not yet written
};

class JnlTimesDecoder {
 public:
  JnlTimesDecoder() = default;
  JnlTimesDecoder(uint64_t firstNs, const uint8_t* p, size_t n)
      : p_(p), end_(p + n), last_(firstNs) {}
  // The next byte's time; false when the data ends or is malformed (a value that does not
  // end, an empty run, a distance below 0, a time beyond 64 bits).
  bool Next(uint64_t* ns) {
    // Bytes at the distance before, the most common case, without a call.
    if (same_ == 0) return NextValue(ns);
    --same_;
    uint64_t t;
    if (__builtin_add_overflow(last_, static_cast<uint64_t>(lastGap_), &t)) return false;
    last_ = t;
    *ns = t;
    return true;
  }
  // Passes over up to n of the bytes still to come at the distance before at once; how many
  // (0 where none is, or where one of their times would not fit in 64 bits: Next tells).
  size_t SkipSame(size_t n) {
    uint64_t k = same_ < n ? same_ : n, by, t;
    if (k == 0 || __builtin_mul_overflow(k, static_cast<uint64_t>(lastGap_), &by) ||
        __builtin_add_overflow(last_, by, &t))
      return 0;
    same_ -= k;
    last_ = t;
    return static_cast<size_t>(k);
  }
  bool AtEnd() const { return p_ == end_ && same_ == 0; }

 private:
  bool NextValue(uint64_t* ns);

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t last_ = 0;
  int64_t lastGap_ = 0;
  uint64_t same_ = 0;  // bytes of a run still to come
};

// The length of the first piece of n bytes of times that fits in max bytes: all of them
// when they fit, else up to the end of the last whole value within max (max itself for data
// that is no LEB128, which a reader joins again all the same).
size_t JnlTimesPiece(const uint8_t* p, size_t n, size_t max);

void JnlPutLeb128(uint64_t v, std::vector<uint8_t>* out);
// False when the value does not end within the data or within 10 bytes.
bool JnlGetLeb128(const uint8_t** p, const uint8_t* end, uint64_t* v);
