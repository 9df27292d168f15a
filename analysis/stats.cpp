#include "analysis/stats.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t kExact = 2048;  // microseconds counted one by one
constexpr int kSubBits = 7;        // 128 buckets per power of two above
constexpr int kLowestPower = 11;   // 2^11 = kExact
constexpr size_t kBuckets = kExact + (64 - kLowestPower) * (1u << kSubBits);

size_t Bucket(uint64_t us) {
  if (us < kExact) return us;
  int power = 63 - __builtin_clzll(us);
  uint64_t sub = (us >> (power - kSubBits)) & ((1u << kSubBits) - 1);
  return kExact + static_cast<size_t>(power - kLowestPower) * (1u << kSubBits) + sub;
}

uint64_t LowerUs(size_t bucket) {
  if (bucket < kExact) return bucket;
  size_t above = bucket - kExact;
  int power = kLowestPower + static_cast<int>(above >> kSubBits);
  uint64_t sub = above & ((1u << kSubBits) - 1);
  return ((uint64_t{1} << kSubBits) + sub) << (power - kSubBits);
}

}  // namespace

void AnaReplyTimes::Add(uint64_t ns) {
  if (count_ < ANA_EXACT_REPLIES) exact_.push_back(ns);
  if (count_ == ANA_EXACT_REPLIES) std::vector<uint64_t>().swap(exact_);
  if (buckets_.empty()) buckets_.assign(kBuckets, 0);
  ++buckets_[Bucket(ns / 1000)];
  minNs_ = count_ ? std::min(minNs_, ns) : ns;
  maxNs_ = count_ ? std::max(maxNs_, ns) : ns;
  ++count_;
}

uint64_t AnaReplyTimes::QuantileNs(double q) const {
  if (count_ == 0) return ANA_NONE;
  double wanted = std::ceil(q * static_cast<double>(count_));
  uint64_t rank = wanted < 1                             ? 1
                  : wanted > static_cast<double>(count_) ? count_
                                                         : static_cast<uint64_t>(wanted);
  if (count_ <= ANA_EXACT_REPLIES) {
    std::vector<uint64_t> sorted = exact_;
    auto at = sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(sorted.begin(), at, sorted.end());
    return *at;
  }
  uint64_t seen = 0;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    seen += buckets_[b];
    if (seen >= rank) return std::clamp(LowerUs(b) * 1000, minNs_, maxNs_);
  }
  return maxNs_;
}

void AnaPortStats::CountByte(uint64_t ns) {
  ++bytes;
  // The division only when the second changes: it is a byte's dearest step.
  if (ns < secondStartNs || ns - secondStartNs >= 1000000000u) {
    uint64_t now = ns / 1000000000u;
    second = now;
    secondStartNs = now * 1000000000u;
    secondBytes = 0;
  }
  if (++secondBytes > busiestSecondBytes) {
    busiestSecondBytes = secondBytes;
    busiestSecondNs = secondStartNs;
  }
}
