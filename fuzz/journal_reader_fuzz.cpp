// The journal reader on arbitrary bytes: no fault but a message, memory held to its bounds,
// and the same items, message and things passed over however the input is cut into pieces
// and whether they are taken one at a time (the reference) or in batches.
// With the first byte's top bit set the rest is a stream of events and marks instead: framed,
// read back, it must be the same stream with the same times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pcapng/journal_framer.h"
#include "pcapng/journal_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Read {
  std::vector<JnlItem> items;
  std::string problem;
  std::vector<JnlSkipped> skipped;
};

bool Same(const JnlItem& a, const JnlItem& b) {
  return a.isMark == b.isMark && (a.isMark ? a.mark == b.mark : a.event == b.event) &&
         a.epochNs == b.epochNs && a.section == b.section && a.line == b.line;
}

void Keep(const JnlItem& item, Read* r) {
  Check(item.isMark ? item.mark.com >= 0 && item.mark.com <= 2
                    : item.event.com == 1 || item.event.com == 2);
  r->items.push_back(item);
}

// batches: 0 one at a time, 1 in batches, 2 both in turn.
Read ReadAll(const uint8_t* p, size_t n, size_t chunk, int batches = 0) {
  Read r;
  JnlReader reader;
  size_t fed = 0;
  JnlItem item;
  JnlBatch batch;
  for (bool inBatches = batches == 1;; inBatches ^= batches == 2) {
    JnlStep step = inBatches ? reader.NextBatch(&batch) : reader.Next(&item);
    if (step == JnlStep::End) break;
    if (step == JnlStep::Item) {
      Check(!inBatches || batch.events.size() <= JNL_BATCH_EVENTS);
      if (!inBatches || batch.IsMark()) Keep(inBatches ? batch.mark : item, &r);
      for (size_t i = 0; inBatches && i < batch.events.size(); ++i) Keep(batch.Item(i), &r);
      continue;
    }
    size_t k = chunk == 0 || n - fed < chunk ? n - fed : chunk;
    reader.Feed(p + fed, k);
    fed += k;
    if (fed == n) reader.Finish();
  }
  r.problem = reader.Problem();
  r.skipped = reader.Skipped();
  Check(r.skipped.size() <= JNL_MAX_SKIP_KINDS + 1);
  return r;
}

// Events and marks from bytes, in time order, framed with a gap and length from the bytes.
void RoundTrip(const uint8_t* p, size_t n) {
  if (n < 2) return;
  JnlSession session;
  session.epochNs = 1700000000000000000ull;
  session.ports[0].role = (p[0] & 1) ? JnlRole::Application : JnlRole::Passive;
  JnlFramer framer(session);
  uint64_t gap = (p[0] >> 1 & 7) * 700000;
  uint32_t max = 1 + p[1] % 40;
  framer.SetFraming(1, gap, max);
  framer.SetFraming(2, gap * 2, max + 3);
  std::vector<JnlItem> want;
  uint64_t ns = 0;
  for (size_t i = 2; i + 2 < n; i += 3) {
    uint8_t kind = p[i], step = p[i + 1], byte = p[i + 2];
    ns += (step & 0x80) ? static_cast<uint64_t>(step & 0x7F) * 100000000 : step * 1000u;
    JnlItem item;
    if ((kind & 0x70) == 0x70) {
      item.isMark = true;
      item.mark.kind = static_cast<JnlMarkKind>(1 + kind % 7);
      item.mark.com = kind >> 3 & 1 ? 2 : 0;
      item.mark.ns = ns;
      item.mark.count = byte;
      if ((kind & 7) == 7) {  // a note: its text whatever the bytes are, as comments
        item.mark.kind = JnlMarkKind::Note;
        item.mark.count = 0;
        item.mark.text.assign(reinterpret_cast<const char*>(p), std::min<size_t>(n, byte));
      }
      framer.AddMark(item.mark);
    } else if ((kind & 0x70) == 0x60) {
      framer.Through(ns + byte * 10000u);
      ns += byte * 10000u;
      continue;
    } else {
      static constexpr LineEvent kEvents[8] = {
          LineEvent::Data,  LineEvent::Data,    LineEvent::Data,   LineEvent::Data,
          LineEvent::Break, LineEvent::Framing, LineEvent::Parity, LineEvent::Overrun};
      LineEvent e = kEvents[kind & 7];
      item.event = {1 + (kind >> 3 & 1), ns, e, e == LineEvent::Overrun ? uint8_t{0} : byte};
      framer.Add(item.event.com, ns, e, item.event.byte);
    }
    item.epochNs = session.epochNs;
    item.section = 1;
    want.push_back(item);
  }
  framer.EndSection(ns);
  std::span<const uint8_t> file = framer.Output();
  Read got = ReadAll(file.data(), file.size(), 1 + p[1] % 13);
  Check(got.problem.empty());
  Check(got.skipped.empty());
  Check(got.items.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) Check(Same(got.items[i], want[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80) {
    RoundTrip(data + 1, size - 1);
    return 0;
  }
  Read whole = ReadAll(data + 1, size - 1, 0);
  for (int batches : {0, 1 + (data[0] & 1)}) {
    Read pieces = ReadAll(data + 1, size - 1, 1 + (data[0] >> 1) % 64, batches);
    Check(whole.problem == pieces.problem);
    Check(whole.skipped.size() == pieces.skipped.size());
    for (size_t i = 0; i < whole.skipped.size(); ++i)
      Check(whole.skipped[i].what == pieces.skipped[i].what &&
            whole.skipped[i].count == pieces.skipped[i].count);
    Check(whole.items.size() == pieces.items.size());
    for (size_t i = 0; i < whole.items.size(); ++i) Check(Same(whole.items[i], pieces.items[i]));
  }
  return 0;
}
