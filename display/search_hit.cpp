#include "display/search_hit.h"

#include "analysis/live.h"
#include "capture/event.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/list_view.h"
#include "display/message_view.h"
#include "display/stream_view.h"
#include "platform/kit/vio.h"

namespace {

enum class Where : uint8_t { Stream, List, Messages };

struct LastHit {
  bool valid = false;
  Where where = Where::Stream;
  uint32_t generation = 0;
  uint64_t event = 0;  // the recording's number of the hit's first event
  int32_t listTop = 0;
  int32_t cursor = -1;  // the message view's cursor it set
};

LastHit gLast;
bool gStreamHeld = false;

constexpr int kContext = 2;         // list lines above the hit
constexpr int kMarkWidth = 77;      // the list's columns 0..76
constexpr int kStreamHitRow = 12;   // the stream's hit no lower than this
constexpr int kStreamLastRow = 21;  // the stream goes on below the hit up to here, unscrolled

Where Shown() {
  if (DspMessagesShown()) return Where::Messages;
  return cfgSettings.viewMode == 1 ? Where::List : Where::Stream;
}

// The last hit's store index while the view still shows it where the hit put it; -1 else.
int32_t LastHitIndex() {
  const LastHit& h = gLast;
  if (!h.valid || h.where != Shown() || h.generation != capStore.generation) return -1;
  if (h.event < capStore.front || h.event - capStore.front >= static_cast<uint64_t>(capStore.count))
    return -1;
  if (h.where == Where::List && (appState.followMode == 1 || appState.listTop != h.listTop))
    return -1;
  if (h.where == Where::Messages && DspMessagesCursor() != h.cursor) return -1;
  return static_cast<int32_t>(h.event - capStore.front);
}

// The view's own place, -1 for the start.
int32_t ViewPlace() {
  switch (Shown()) {
    case Where::Messages: {
      int32_t c = DspMessagesCursor();
      return c < 0 ? -1 : AnaStoreIndex(AnaMessageAt(c));
    }
    case Where::List:
      return appState.followMode == 1 ? -1 : appState.listTop;
    default:
      return -1;
  }
}

void MarkList(const AnaHit& h) {
  const CapStore& s = capStore;
  uint16_t port = s.flags[h.event] & CAP_COM2;
  for (int32_t i = h.event; i <= h.last && i < s.count; ++i) {
    if ((s.flags[i] & CAP_COM2) != port) continue;
    int row = DSP_LIST_FIRST_ROW + (i - appState.listTop);
    if (row > DSP_LIST_LAST_ROW) break;
    if (row >= DSP_LIST_FIRST_ROW) VioAttribut(0, row, kMarkWidth, 1, DSP_ATTR_CURSOR);
  }
}

void ListAt(const AnaHit& h) {
  appState.listTop = h.event - kContext;
  DspListRedraw();
  MarkList(h);
}

// The stream from `start` through the hit, its items of its port marked; the row of the hit.
int StreamFrom(int32_t start, const AnaHit& h) {
  const CapStore& s = capStore;
  DspDropHeld();
  VioFuellen(0, 1, 80, 23, ' ', ClrData);
  DspStreamRestart();
  uint16_t port = s.flags[h.event] & CAP_COM2;
  int hitRow = 0;
  for (int32_t i = start; i <= h.last && i < s.count; ++i) {
    bool marked = i >= h.event && (s.flags[i] & CAP_COM2) == port;
    DspStreamShowMarked(i, marked ? DSP_ATTR_CURSOR : -1);
    if (i == h.event) hitRow = DspStream.row;
  }
  return hitRow;
}

void StreamAt(const AnaHit& h) {
  // A little before the hit, less where that would put it low on the screen (the port
  // changes often), none at the worst.
  for (int32_t back : {44, 8, 0}) {
    int32_t start = h.event > back ? h.event - back : 0;
    int32_t m = back > 0 ? AnaMessageOfEvent(start) : -1;  // from the start of its message
    if (m >= 0) start = AnaStoreIndex(AnaMessageAt(m));
    if (StreamFrom(start, h) <= kStreamHitRow || back == 0) break;
  }
  for (int32_t i = h.last + 1; i < capStore.count && DspStream.row < kStreamLastRow; ++i)
    DspStreamShow(i);
  // What comes next is later than what this shows: it starts a line of its own, once the
  // stream goes on.
  DspStream.lineOpen = false;
  gStreamHeld = true;
}

}  // namespace

int32_t DspSearchFrom(bool forward, bool again) {
  int32_t last = again ? LastHitIndex() : -1;
  if (last >= 0) return last;
  int32_t place = ViewPlace();
  if (place < 0) return -1;
  return forward ? place - 1 : place + 1;
}

void DspShowHit(const AnaHit& h) {
  if (!h.found || h.event < 0 || h.event >= capStore.count) return;
  LastHit& last = gLast;
  last = LastHit{};
  last.where = Shown();
  switch (last.where) {
    case Where::Messages: {
      int32_t m = h.message >= 0 ? h.message : AnaMessageOfEvent(h.event);
      DspMessagesMoveTo(m);
      last.cursor = DspMessagesCursor();
      break;
    }
    case Where::List:
      ListAt(h);
      last.listTop = appState.listTop;
      break;
    default:
      StreamAt(h);
      break;
  }
  last.valid = true;
  last.generation = capStore.generation;
  last.event = capStore.front + static_cast<uint64_t>(h.event);
}

bool DspStreamHeldAtHit() {
  return gStreamHeld;
}

void DspStreamRelease() {
  gStreamHeld = false;
}

void DspSearchReset() {
  gLast = LastHit{};
  gStreamHeld = false;
}
