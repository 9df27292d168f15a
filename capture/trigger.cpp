#include "capture/trigger.h"

#include <algorithm>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/journal.h"

uint16_t trgStarted = 0;
uint8_t trgStopPos = 0;
TrgStopHooks trgStopHooks = {nullptr, nullptr};

namespace {

constexpr uint8_t TRG_WILDCARD = 0xFF;

// Port 1 is COM1 (port bit 0); any other port value stands for COM2.
uint16_t PortBit(uint8_t port) {
  return port == 1 ? 0 : CAP_COM2;
}

// A length above 48 (a settings file read unchecked) must not read past the bytes.
int Length(const TrgSequence& seq) {
  return std::min<int>(seq.length, TRG_SEQUENCE_MAX);
}

enum class Candidate { Found, Undecided, Refuted };

// Compares the sequence forward from slot `from` up to `head`, skipping the other port.
Candidate Compare(const TrgSequence& seq, uint16_t portBit, uint16_t from, uint16_t head) {
  const int length = Length(seq);
  int i = 0;
  for (uint16_t j = from; i < length; j = (j + 1) & CAP_RING_MASK) {
    if (j == head) return Candidate::Undecided;
    if ((capRing.flags[j] & CAP_COM2) != portBit) continue;
    uint8_t want = seq.bytes[i];
    if (capRing.data[j] != want && want != TRG_WILDCARD) return Candidate::Refuted;
    ++i;
  }
  return Candidate::Found;
}

// Discards events at tail until the start sequence begins there (true), or the queued
// data run out or end inside a candidate (false).
bool FindStart(const TrgSequence& seq) {
  const uint16_t portBit = PortBit(seq.port);
  const uint16_t head = CapRingConsumerHead();
  uint16_t tail = capRing.tail.load(std::memory_order_relaxed);
  while (tail != head) {
    // The first byte is compared exactly: a leading 255 is no wildcard here.
    if (capRing.data[tail] == seq.bytes[0] && (capRing.flags[tail] & CAP_COM2) == portBit) {
      Candidate c = Compare(seq, portBit, tail, head);
      if (c == Candidate::Found) return true;
      bool full = ((tail - head) & CAP_RING_MASK) == 1;
      if (c == Candidate::Undecided && !full) return false;
      // Refuted, or undecided in a full ring: the handlers drop every further byte, so it
      // could never be decided and would hold the ring for good.
    }
    CapRingAdvance();
    tail = (tail + 1) & CAP_RING_MASK;
  }
  return false;
}

// Advances the stop position for one event of the stop port; true when it completes.
bool StopMatches(const TrgSequence& seq, uint8_t data) {
  const int length = Length(seq);
  // The trigger dialog may shorten the sequence below a partial match (also when it is
  // cancelled): the matched prefix is then void, the match starts over.
  if (trgStopPos >= length) trgStopPos = 0;
  uint8_t want = seq.bytes[trgStopPos];
  if (data == want || want == TRG_WILDCARD)
    ++trgStopPos;
  else
    trgStopPos = 0;  // the current byte is not tried again as a first byte
  return trgStopPos == length;
}

// The matched event is at tail: the journal's marks go there. The completing event of a
// stop becomes the first of the emptied store, so the store's clearing sits there too.
uint16_t TailSlot() {
  return capRing.tail.load(std::memory_order_relaxed);
}

void EndRecording() {
  JnlMarkAtSlot(JnlNote::TriggerStop, TailSlot());
  JnlMarkAtSlot(JnlNote::StoreCleared, TailSlot());
  if (trgStopHooks.save) trgStopHooks.save(cfgSettings.fileName);
  SerHwLock lock;
  CapRingReset();
  CapStoreReset();
  TrgRestart();
  if (trgStopHooks.redraw) trgStopHooks.redraw();
}

}  // namespace

int16_t CapTakeEvent(uint8_t* data, uint16_t* flags, uint16_t* timer) {
  if (CapRingIsEmpty()) return 0;
  CapRingPeek(data, flags, timer);
  const CfgSettings& s = cfgSettings;
  if (!s.triggerEnabled) {
    CapRingAdvance();
    return 1;
  }
  if (!trgStarted) {
    if (s.startTrigger.length > 0 && !FindStart(s.startTrigger)) return 0;
    trgStarted = 1;
    JnlMarkAtSlot(JnlNote::TriggerStart, TailSlot());
    CapRingPeek(data, flags, timer);
    CapRingAdvance();
    return 1;
  }
  const TrgSequence& stop = s.stopTrigger;
  if (Length(stop) > 0 && (*flags & CAP_COM2) == PortBit(stop.port) && StopMatches(stop, *data)) {
    EndRecording();  // the completing event becomes event 0 of the emptied store
    return 1;
  }
  CapRingAdvance();
  return 1;
}

int32_t CapTakeRun(int32_t max, int32_t* first) {
  *first = capStore.count;
  if (cfgSettings.triggerEnabled) return 0;
  const uint16_t tail = capRing.tail.load(std::memory_order_relaxed);
  const int32_t queued = (CapRingConsumerHead() - tail) & CAP_RING_MASK;
  const int32_t n = std::min({max, queued, CapStoreRunRoom()});
  if (n <= 0) return 0;
  // The slots from tail on, in at most two pieces where they wrap.
  const int32_t piece = std::min<int32_t>(n, CAP_RING_SIZE - tail);
  *first =
      CapStoreAppendRun(capRing.data + tail, capRing.flags + tail, capRing.timer + tail, piece);
  if (piece < n) CapStoreAppendRun(capRing.data, capRing.flags, capRing.timer, n - piece);
  capRing.tail.store(static_cast<uint16_t>((tail + n) & CAP_RING_MASK), std::memory_order_release);
  return n;
}

void TrgRestart() {
  trgStarted = 0;
  trgStopPos = 0;
}

void TrgReset() {
  TrgRestart();
}
