// The statistics of one port since the analysis began (the store was emptied, the file
// opened): counts of bytes, messages, line conditions and protocol faults, the reply times
// of its answers, and the busiest second. Kept as the events come, so the figures stay
// those since the start when the store's front goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/message.h"

// Reply times: the first ANA_EXACT_REPLIES of them kept as they are, so the figures of a
// short recording are exact; beyond, in a histogram of fixed size, exact to the microsecond
// below 2048 us and within 1/128 of the value above. Minimum and maximum are always exact.
constexpr size_t ANA_EXACT_REPLIES = 4096;
class AnaReplyTimes {
 public:
  void Add(uint64_t ns);
  uint64_t Count() const { return count_; }
  uint64_t MinNs() const { return count_ ? minNs_ : ANA_NONE; }
  uint64_t MaxNs() const { return count_ ? maxNs_ : ANA_NONE; }
  // The time at rank ceil(q * count) of the sorted times (q 0.5: the median, 0.99: the
  // 99th percentile), as its bucket's lower end held within minimum and maximum; ANA_NONE
  // when there is none.
  uint64_t QuantileNs(double q) const;

 private:
  std::vector<uint64_t> exact_;    // while there are few
  std::vector<uint64_t> buckets_;  // allocated with the first time
  uint64_t count_ = 0, minNs_ = 0, maxNs_ = 0;
};

struct AnaPortStats {
  uint64_t bytes = 0;     // data bytes
  uint64_t messages = 0;  // messages of data
  // Line conditions. The store keeps a break and a framing error as one kind of event: its
  // figures count both as breaks; a journal tells them apart.
  uint64_t breaks = 0;
  uint64_t framingErrors = 0;
  uint64_t parityErrors = 0;
  uint64_t overruns = 0;
  uint64_t badChecks = 0;   // messages whose check is bad
  uint64_t exceptions = 0;  // exception answers
  uint64_t unanswered = 0;  // requests of this port without an answer within the timeout
  AnaReplyTimes replies;    // reply times of this port's answers
  // The most data bytes within one whole second of the time axis, and that second's start.
  uint64_t busiestSecondBytes = 0;
  uint64_t busiestSecondNs = ANA_NONE;

  // The second being counted (ns / 10^9), where it begins, and its bytes so far.
  uint64_t second = ANA_NONE;
  uint64_t secondStartNs = ANA_NONE;
  uint64_t secondBytes = 0;

  void CountByte(uint64_t ns);
};
