// The journal's files in their directory, as pure rules (the ring of dumpcap's ringbuffer.c:
// the next number, keep N; and when to rotate), over the names of pcapng/journal_names.h.
// No I/O and no clock: names and times in, decisions out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcapng/journal_names.h"

constexpr uint64_t JNL_NS_PER_MS = 1000000u;
constexpr uint64_t JNL_NS_PER_S = 1000000000u;

// The number after the highest one among names of ours (complete or not), 1 for none.
uint64_t JnlNextNumber(const std::vector<std::string>& names);
// The complete files of ours to delete so that `keep` of them stay, the newest by number
// (keep 0: none is deleted). Names of others and files being written are never chosen.
std::vector<std::string> JnlRingExcess(const std::vector<std::string>& names, uint64_t keep);

// UTC ns of the first multiple of intervalS seconds (counted from the epoch) after utcNs.
uint64_t JnlNextBoundaryNs(uint64_t utcNs, uint64_t intervalS);

// When a file is complete: at a size, after a time, at wall-clock multiples (0: not so).
struct JnlRotation {
  uint64_t sizeBytes = 0;
  uint64_t timeS = 0;
  uint64_t intervalS = 0;
};
// The file begun at machine time beganNs and UTC beganUtcNs holds `bytes`: whether it is
// complete at machine time nowNs, UTC nowUtcNs.
bool JnlRotateDue(const JnlRotation& rule, uint64_t bytes, uint64_t beganNs, uint64_t beganUtcNs,
                  uint64_t nowNs, uint64_t nowUtcNs);
