#include "pcapng/journal_merge.h"

#include <algorithm>
#include <utility>

namespace {

// Whether a's next event comes after b's: by time, then by place in the file (runs never
// share one, so this is a total order and the merge's order does not depend on the heap's
// shape).
bool After(const JnlRun& a, const JnlRun& b) {
  return a.nextNs != b.nextNs ? a.nextNs > b.nextNs : a.seq > b.seq;
}

// The run's next event's time, after its event at next - 1 was taken. Checked when the run
// came in; without TIMES every byte has the packet's time.
void Advance(JnlRun& run) {
  uint64_t ns = run.nextNs;
  if (!run.times.empty() && run.decoder.Next(&ns)) run.nextNs = ns;
}

size_t Footprint(const JnlRun& run) {
  return sizeof run + run.bytes.size() + run.times.size();
}

}  // namespace

bool JnlTimesFit(const JnlRun& run) {
  if (run.times.empty()) return true;
  JnlTimesDecoder d(run.firstNs, run.times.data(), run.times.size());
  uint64_t ns;
  size_t n = 0, count = run.Count();
  while (n + 1 < count) {
    // A run of bytes at one distance (a chunk of a read) at once.
    if (size_t k = d.SkipSame(count - 1 - n)) {
      n += k;
    } else if (d.Next(&ns)) {
      ++n;
    } else {
      break;
    }
  }
  return n + 1 >= count && d.AtEnd();
}

bool JnlMerge::Later(const std::unique_ptr<JnlRun>& a, const std::unique_ptr<JnlRun>& b) {
  return After(*a, *b);
}

void JnlMerge::Add(std::unique_ptr<JnlRun> run) {
  run->next = 0;
  run->nextNs = run->firstNs;
  run->decoder = JnlTimesDecoder(run->firstNs, run->times.data(), run->times.size());
  heldBytes_ += Footprint(*run);
  heap_.push_back(std::move(run));
  std::push_heap(heap_.begin(), heap_.end(), Later);
}

void JnlMerge::SiftDownRoot() {
  size_t n = heap_.size(), i = 0;
  std::unique_ptr<JnlRun> top = std::move(heap_[0]);
  for (size_t c; (c = 2 * i + 1) < n; i = c) {
    if (c + 1 < n && Later(heap_[c], heap_[c + 1])) ++c;
    if (!Later(top, heap_[c])) break;
    heap_[i] = std::move(heap_[c]);
  }
  heap_[i] = std::move(top);
}

void JnlMerge::PopRoot() {
  std::pop_heap(heap_.begin(), heap_.end(), Later);
  heldBytes_ -= Footprint(*heap_.back());
  heap_.pop_back();
}

bool JnlMerge::Take(uint64_t through, bool all, JnlItem* item) {
  if (heap_.empty()) return false;
  JnlRun& run = *heap_.front();
  if (!all && run.nextNs > through) return false;
  *item = run.item;
  if (item->isMark) {
    item->mark.ns = run.nextNs;
  } else {
    item->event.ns = run.nextNs;
    item->event.byte = run.bytes[run.next];
  }
  if (++run.next < run.Count()) {
    Advance(run);
    // Most often the run's next event is still the earliest: the heap stays as it is.
    bool first = (heap_.size() < 2 || !Later(heap_[0], heap_[1])) &&
                 (heap_.size() < 3 || !Later(heap_[0], heap_[2]));
    if (!first) SiftDownRoot();
    return true;
  }
  PopRoot();
  return true;
}

// Once per run and batch: where two runs take turns, this is not paid per turn.
bool JnlMerge::Fits(JnlRun& run, JnlBatch* batch) {
  const JnlItem& head = run.item;
  int port = head.event.com == 2 ? 1 : 0;
  if (batch->epochNs != head.epochNs || batch->section != head.section) return false;
  if (!batch->lineSet[port]) {
    batch->line[port] = head.line;
    batch->lineSet[port] = true;
  } else if (!(batch->line[port] == head.line)) {
    return false;
  }
  run.batch = batches_;
  return true;
}

bool JnlMerge::TakeEvents(uint64_t through, bool all, size_t max, JnlBatch* batch) {
  std::vector<JnlEvent>& out = batch->events;
  if (heap_.empty() || out.size() >= max) return false;
  if (out.empty()) {
    ++batches_;
    batch->epochNs = heap_.front()->item.epochNs;
    batch->section = heap_.front()->item.section;
    batch->lineSet[0] = batch->lineSet[1] = false;
  }
  size_t room = max - out.size();
  for (;;) {
    JnlRun& run = *heap_.front();
    if (run.item.isMark || (!all && run.nextNs > through)) return false;
    if (run.batch != batches_ && !Fits(run, batch)) return false;
    // The runner-up: the run's events go out while they come before its next one.
    size_t upAt = heap_.size() < 3 || Later(heap_[2], heap_[1]) ? 1 : 2;
    const JnlRun* up = heap_.size() >= 2 ? heap_[upAt].get() : nullptr;
    JnlEvent e = run.item.event;
    const size_t count = run.bytes.size();
    for (;;) {
      e.ns = run.nextNs;
      e.byte = run.bytes[run.next];
      out.push_back(e);
      --room;
      if (++run.next == count) {
        PopRoot();
        return true;
      }
      Advance(run);
      if (up && After(run, *up)) break;
      if (room == 0 || (!all && run.nextNs > through)) return false;
    }
    if (room == 0) return false;
    // Both ports' messages open at once (and the next packet read): they take turns, and the
    // runner-up's place has no children.
    if (heap_.size() <= 3) {
      heap_[0].swap(heap_[upAt]);
    } else {
      SiftDownRoot();
    }
  }
}
