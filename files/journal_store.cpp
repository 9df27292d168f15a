#include "files/journal_store.h"

#include "platform/pc/clock.h"
#include "platform/pc/pit8254.h"

namespace {

constexpr uint64_t kNsPerS = 1000000000u;
constexpr uint64_t kClocksPerTick = 65536;
constexpr uint64_t kDeltaWrap = CAP_DELTA_MASK + 1u;  // ticks

// Ticks at a machine time that may lie before the start (another run's event), rounded
// down as the tick count would be; modulo 2^32 as the handler reads it.
uint32_t TicksAtSigned(__int128 ns) {
  if (ns >= 0) return static_cast<uint32_t>(PitClocks(static_cast<uint64_t>(ns)) >> 16);
  unsigned __int128 before = static_cast<unsigned __int128>(-ns);
  unsigned __int128 clocks = (before * PIT_HZ + kNsPerS - 1) / kNsPerS;  // clocks before 0
  unsigned __int128 ticks = (clocks + kClocksPerTick - 1) / kClocksPerTick;
  return static_cast<uint32_t>(0u - static_cast<uint32_t>(ticks));
}

}  // namespace

JnlStamp JnlStampAt(uint64_t ns) {
  uint64_t clocks = PitClocks(ns);
  uint32_t count = Pit8254::CountAt(clocks);
  if (count == 0) count = 65536;
  uint32_t out = Pit8254::StatusAt(clocks) & Pit8254::STATUS_OUT;
  uint32_t word = (out << 8) + (count >> 1);
  return {static_cast<uint32_t>(clocks >> 16),
          static_cast<uint16_t>(word > 0xFFFF ? 0xFFFF : word)};
}

uint16_t JnlTickDelta(uint32_t ticks, uint32_t lastTicks) {
  return CapTickDelta(ticks, lastTicks);
}

bool JnlMakesStoreEvent(LineEvent event) {
  return event == LineEvent::Data || event == LineEvent::Break || event == LineEvent::Framing;
}

void JnlToStore::Section(uint64_t epochNs) {
  if (haveEpoch_ && any_ && epochNs != epochNs_) {
    // The last event's time on the new run's clock: usually before its start.
    lastTicks_ = TicksAtSigned(static_cast<__int128>(lastWallNs_) - epochNs);
  }
  epochNs_ = epochNs;
  haveEpoch_ = true;
}

bool JnlToStore::Take(int com, uint64_t ns, LineEvent event, uint8_t byte, CapEvent* out) {
  if (!JnlMakesStoreEvent(event)) return false;
  JnlStamp s = JnlStampAt(ns);
  out->data = byte;
  out->timer = s.timer;
  out->flags = static_cast<uint16_t>(JnlTickDelta(s.ticks, lastTicks_) | (com == 2 ? CAP_COM2 : 0) |
                                     (event == LineEvent::Data ? 0 : CAP_BREAK));
  lastTicks_ = s.ticks;
  lastWallNs_ = epochNs_ + ns;
  any_ = true;
  return true;
}

int64_t JnlToStore::TicksTo(uint64_t ns) const {
  // The tick counts are taken modulo 2^32, as the handler reads them.
  return any_ ? static_cast<int32_t>(JnlStampAt(ns).ticks - lastTicks_) : 0;
}

uint64_t JnlNsOfClocks(uint64_t clocks) {
  unsigned __int128 ns = (static_cast<unsigned __int128>(clocks) * kNsPerS + PIT_HZ - 1) / PIT_HZ;
  return static_cast<uint64_t>(ns);
}

uint64_t JnlFromStore::Take(uint16_t flags, uint16_t timer) {
  uint64_t delta = flags & CAP_DELTA_MASK;
  ticks_ = any_ ? ticks_ + delta : delta;
  // The word is 65536 minus the clocks into the tick; 0xFFFF stands for 0 and 1 alike.
  uint64_t phase = timer == 0xFFFF ? 0 : timer == 0 ? 65535 : 65536u - timer;
  uint64_t clocks = ticks_ * kClocksPerTick + phase;
  if (any_ && clocks < lastClocks_) {
    ticks_ += kDeltaWrap;
    clocks += kDeltaWrap * kClocksPerTick;
  }
  lastClocks_ = clocks;
  any_ = true;
  uint64_t first = JnlNsOfClocks(clocks), next = JnlNsOfClocks(clocks + 1);
  return first + (next - first - 1) / 2;
}
