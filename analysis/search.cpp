#include "analysis/search.h"

#include "analysis/live.h"
#include "capture/event.h"
#include "capture/store.h"

namespace {

// The store indices a search visits: after `from` to the end, then from the start up to
// `from` (wrapped); back, the mirror of it.
struct Order {
  int32_t from;
  bool forward;
  int32_t count;
  // The i-th index visited (0 <= i < count), and whether it lies past the wrap.
  int32_t At(int32_t i, bool* wrapped) const {
    int32_t start = forward ? from + 1 : from - 1;
    int32_t at = forward ? start + i : start - i;
    *wrapped = at >= count || at < 0;
    return ((at % count) + count) % count;
  }
};

bool PortMatches(uint8_t port, uint16_t flags) {
  return port == 0 || ((flags & CAP_COM2) ? 2 : 1) == port;
}

// The sequence from store index i on, in i's port's data bytes; its last index or -1.
int32_t SequenceAt(const std::vector<uint8_t>& seq, int32_t i) {
  const CapStore& s = capStore;
  uint16_t port = s.flags[i] & CAP_COM2;
  size_t k = 0;
  for (int32_t j = i; j < s.count; ++j) {
    uint16_t f = s.flags[j];
    if ((f & CAP_COM2) != port) continue;
    if ((f & CAP_BREAK) || s.data[j] != seq[k]) return -1;
    if (++k == seq.size()) return j;
  }
  return -1;
}

AnaHit Found(int32_t event, int32_t last, bool wrapped) {
  AnaHit h;
  h.found = true;
  h.wrapped = wrapped;
  h.event = event;
  h.last = last;
  h.message = AnaMessageOfEvent(event);
  return h;
}

AnaHit FindBytes(const AnaQuery& q, const Order& order) {
  const CapStore& s = capStore;
  if (q.bytes.empty()) return {};
  for (int32_t n = 0; n < order.count; ++n) {
    bool wrapped;
    int32_t i = order.At(n, &wrapped);
    uint16_t f = s.flags[i];
    if ((f & CAP_BREAK) || s.data[i] != q.bytes[0] || !PortMatches(q.port, f)) continue;
    int32_t last = SequenceAt(q.bytes, i);
    if (last >= 0) return Found(i, last, wrapped);
  }
  return {};
}

// Silence before event i: from the end of the character before to the start of i's.
AnaHit FindSilence(const AnaQuery& q, const Order& order) {
  const CapStore& s = capStore;
  const AnaSession& session = AnaLiveSession();
  for (int32_t n = 0; n < order.count; ++n) {
    bool wrapped;
    int32_t i = order.At(n, &wrapped);
    if (i == 0 || !PortMatches(q.port, s.flags[i])) continue;
    uint16_t delta = s.flags[i] & CAP_DELTA_MASK;
    int64_t clocks = CapElapsedClocks(s.timer[i - 1], delta, s.timer[i]);
    uint64_t ns = clocks > 0 ? CapClocksNs(static_cast<uint64_t>(clocks)) : 0;
    uint64_t charNs = session.CharNs((s.flags[i] & CAP_COM2) ? 2 : 1);
    uint64_t silence = ns > charNs ? ns - charNs : 0;
    if (delta == CAP_DELTA_SATURATED || silence > uint64_t{q.ms} * 1000000u)
      return Found(i, i, wrapped);
  }
  return {};
}

bool MessageMatches(const AnaQuery& q, const AnaMessage& m) {
  if (q.port != 0 && m.com != q.port) return false;
  switch (q.kind) {
    case AnaFind::Break:
      return !m.IsData();
    case AnaFind::BadCheck:
      return m.check == AnaCheck::Bad;
    case AnaFind::Exception:
      return (m.flags & ANA_EXCEPTION) != 0;
    case AnaFind::Unanswered:
      return (m.flags & ANA_UNANSWERED) != 0;
    case AnaFind::SlowReply:
      return m.replyNs != ANA_NONE && m.replyNs > uint64_t{q.ms} * 1000000u;
    default:
      return false;
  }
}

// Messages are in the order of their first events: the first one after `from` (forward) or
// the last one before it is found by halving, and the search goes on from there, round.
AnaHit FindMessage(const AnaQuery& q, int32_t from, bool forward) {
  int32_t count = AnaMessageCount();
  if (count == 0) return {};
  int32_t lo = 0, hi = count;  // the first message whose first event lies after from
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (AnaStoreIndex(AnaMessageAt(mid)) <= from)
      lo = mid + 1;
    else
      hi = mid;
  }
  int32_t start = lo;
  if (!forward) {  // the last message whose first event lies before from
    lo = 0, hi = count;
    while (lo < hi) {
      int32_t mid = (lo + hi) / 2;
      if (AnaStoreIndex(AnaMessageAt(mid)) < from)
        lo = mid + 1;
      else
        hi = mid;
    }
    start = lo - 1;
  }
  for (int32_t n = 0; n < count; ++n) {
    int32_t at = forward ? start + n : start - n;
    bool wrapped = at >= count || at < 0;
    int32_t i = ((at % count) + count) % count;
    const AnaMessage& m = AnaMessageAt(i);
    if (!MessageMatches(q, m)) continue;
    AnaHit h;
    h.found = true;
    h.wrapped = wrapped;
    h.event = AnaStoreIndex(m);
    h.last = AnaStoreLastIndex(m);
    h.message = i;
    return h;
  }
  return {};
}

}  // namespace

AnaHit AnaSearch(const AnaQuery& q, int32_t from, bool forward) {
  AnaSync();
  const int32_t count = capStore.count;
  if (count <= 0) return {};
  if (from < -1) from = -1;
  if (from > count) from = count;
  if (!forward && from < 0) from = count;  // back from nowhere: from the end
  Order order{from, forward, count};
  switch (q.kind) {
    case AnaFind::Bytes:
      return FindBytes(q, order);
    case AnaFind::Silence:
      return FindSilence(q, order);
    default:
      return FindMessage(q, from, forward);
  }
}
