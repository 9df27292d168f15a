#include "display/message_notes.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>

#include "capture/ring.h"
#include "capture/store.h"
#include "core/note_text.h"
#include "platform/cp437.h"
#include "platform/hw.h"

namespace {

struct Notes {
  uint32_t generation = 0;
  uint64_t seq = 0;
  std::deque<DspNote> list;  // by event, then seq
};
Notes gNotes;

// Notes of another store, and those whose event left the store, go.
void Prune() {
  if (gNotes.generation != capStore.generation) {
    gNotes.generation = capStore.generation;
    gNotes.list.clear();
  }
  while (!gNotes.list.empty() && gNotes.list.front().event < capStore.front)
    gNotes.list.pop_front();
}

}  // namespace

uint64_t DspNoteEventNow() {
  uint16_t waiting = 0;
  if (HwMachine()) {
    SerHwLock lock;
    waiting = static_cast<uint16_t>(capRing.head.load(std::memory_order_relaxed) -
                                    capRing.tail.load(std::memory_order_relaxed)) &
              CAP_RING_MASK;
  }
  return capStore.front + static_cast<uint64_t>(capStore.count) + waiting;
}

void DspNoteAdd(uint64_t event, const char* clock, std::string_view utf8) {
  Prune();
  DspNote n;
  n.event = std::max(event, capStore.front);
  n.seq = ++gNotes.seq;
  std::snprintf(n.clock, sizeof n.clock, "%s", clock);
  n.text = DspNoteScreenText(utf8);
  auto at = std::upper_bound(gNotes.list.begin(), gNotes.list.end(), n.event,
                             [](uint64_t e, const DspNote& o) { return e < o.event; });
  gNotes.list.insert(at, std::move(n));
  if (gNotes.list.size() > DSP_NOTES_MAX) gNotes.list.pop_front();
}

size_t DspNoteCount() {
  Prune();
  return gNotes.list.size();
}

const DspNote& DspNoteAt(size_t i) {
  return gNotes.list[i];
}

size_t DspNotesBefore(uint64_t event) {
  Prune();
  auto at = std::upper_bound(gNotes.list.begin(), gNotes.list.end(), event,
                             [](uint64_t e, const DspNote& o) { return e < o.event; });
  return static_cast<size_t>(at - gNotes.list.begin());
}

void DspClockText(uint64_t realtimeNs, char out[16]) {
  auto t = static_cast<time_t>(realtimeNs / 1000000000u);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::snprintf(out, 16, "%02d:%02d:%02d.%03u", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<unsigned>(realtimeNs / 1000000u % 1000u));
}

std::string DspNoteScreenText(std::string_view utf8) {
  std::string named = NoteNamed(utf8);
  std::string out;
  out.reserve(named.size());
  for (size_t at = 0; at < named.size();) {
    char32_t cp = NoteNextCharacter(named, &at);
    // Cp437FromUnicode gives the PC font's glyphs of the control codes for their symbols
    // (U+263A is 0x01): shown as those glyphs, they are characters, not controls.
    int b = cp == NOTE_NO_CHARACTER ? -1 : Cp437FromUnicode(cp);
    out.push_back(b > 0 ? static_cast<char>(b) : '?');
  }
  return out;
}

void DspNotesReset() {
  gNotes = Notes{};
}
