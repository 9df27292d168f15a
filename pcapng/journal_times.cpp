#include "pcapng/journal_times.h"

namespace {

uint64_t Zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

}  // namespace

void JnlPutLeb128(uint64_t v, std::vector<uint8_t>* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

bool JnlGetLeb128(const uint8_t** p, const uint8_t* end, uint64_t* v) {
  uint64_t value = 0;
  for (int shift = 0; shift < 70 && *p < end; shift += 7) {
    uint8_t b = *(*p)++;
    // The tenth byte may add only the top bit.
    if (shift == 63 && b > 1) return false;
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *v = value;
      return true;
    }
  }
  return false;
}

size_t JnlTimesPiece(const uint8_t* p, size_t n, size_t max) {
  if (n <= max) return n;
  // A value ends at a byte without the continuation bit.
  for (size_t end = max; end > 0; --end)
    if (!(p[end - 1] & 0x80)) return end;
  return max;
}

void JnlTimesEncoder::Start(uint64_t firstNs, std::vector<uint8_t>* out) {
  out_ = out;
  last_ = firstNs;
  lastGap_ = 0;
  same_ = 0;
}

void JnlTimesEncoder::Add(uint64_t ns) {
  uint64_t gap = ns - last_;
  last_ = ns;
  if (gap == lastGap_) {
    ++same_;
    return;
  }
  Finish();
  JnlPutLeb128(Zigzag(static_cast<int64_t>(gap - lastGap_)) << 1, out_);
  lastGap_ = gap;
}

void JnlTimesEncoder::Finish() {
  if (same_ == 0) return;
  JnlPutLeb128(same_ << 1 | 1, out_);
  same_ = 0;
}

bool JnlTimesDecoder::NextValue(uint64_t* ns) {
  int64_t change = 0;
  uint64_t v;
  if (!JnlGetLeb128(&p_, end_, &v)) return false;
  if (v & 1) {
    if (v >> 1 == 0) return false;
    same_ = (v >> 1) - 1;
  } else {
    uint64_t z = v >> 1;
    change = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
  }
  int64_t gap;
  if (__builtin_add_overflow(lastGap_, change, &gap) || gap < 0) return false;
  uint64_t t;
  if (__builtin_add_overflow(last_, static_cast<uint64_t>(gap), &t)) return false;
  last_ = t;
  lastGap_ = gap;
  *ns = t;
  return true;
}
