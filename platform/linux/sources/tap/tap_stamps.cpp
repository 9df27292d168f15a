#include "platform/linux/sources/tap/tap_stamps.h"

#include <algorithm>

#include "platform/linux/ports/tty_decoder.h"

namespace {

// What a loaded machine may keep the relay from a line that goes on talking, beyond the
// three character times of a frame gap.
constexpr uint64_t kSlackNs = 100000;

void Paced(uint64_t firstNs, uint64_t charNs, size_t k, uint64_t* out) {
  for (size_t i = 0; i < k; ++i) out[i] = firstNs + i * charNs;
}

}  // namespace

void TapWriteTimes(uint64_t writeNs, uint64_t lastNs, uint64_t charNs, size_t k, uint64_t* out) {
  uint64_t first = lastNs != 0 ? std::max(writeNs, lastNs + charNs) : writeNs;
  Paced(first, charNs, k, out);
}

void TapReadTimes(uint64_t readNs, uint64_t floorNs, uint64_t lastNs, uint64_t charNs, size_t k,
                  uint64_t* out) {
  if (lastNs != 0 && lastNs >= readNs) {
    Paced(lastNs + charNs, charNs, k, out);
    return;
  }
  TtySpreadTimes(readNs, floorNs, charNs, k, out);
}

bool TapTakeTurn(uint64_t* times, size_t k, uint64_t ownLastNs, uint64_t otherLastNs,
                 uint64_t charNs) {
  if (k == 0 || otherLastNs == 0 || times[0] > otherLastNs) return false;
  bool begins = ownLastNs == 0 || times[0] > ownLastNs + 3 * charNs + kSlackNs;
  if (!begins) return false;
  Paced(otherLastNs + 1, charNs, k, times);
  return true;
}

uint64_t TapAlarmNs(uint64_t armedNs, uint64_t dueNs, uint64_t exactNs, uint64_t lateNs) {
  constexpr uint64_t kNone = UINT64_MAX;
  uint64_t latest = dueNs == kNone ? kNone : dueNs + std::min(lateNs, kNone - 1 - dueNs);
  bool serves = armedNs != 0 && armedNs <= exactNs && (dueNs == kNone || armedNs >= dueNs) &&
                armedNs <= latest;
  if (serves) return armedNs;
  uint64_t at = std::min(latest, exactNs);
  return at == kNone ? armedNs : at;
}
