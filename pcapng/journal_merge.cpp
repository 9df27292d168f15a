#include "pcapng/journal_merge.h"

#include <algorithm>
#include <utility>

namespace {

size_t Footprint(const JnlRun& run) {
  return sizeof run + run.bytes.size() + run.times.size();
}

}  // namespace

bool JnlTimesFit(const JnlRun& run) {
  if (run.times.empty()) return true;
  JnlTimesDecoder d(run.firstNs, run.times.data(), run.times.size());
  uint64_t ns;
  size_t n = 0;
  while (n + 1 < run.Count() && d.Next(&ns)) ++n;
  return n + 1 >= run.Count() && d.AtEnd();
}

bool JnlMerge::Later(const std::unique_ptr<JnlRun>& a, const std::unique_ptr<JnlRun>& b) {
  return a->nextNs != b->nextNs ? a->nextNs > b->nextNs : a->seq > b->seq;
}

void JnlMerge::Add(std::unique_ptr<JnlRun> run) {
  run->next = 0;
  run->nextNs = run->firstNs;
  run->decoder = JnlTimesDecoder(run->firstNs, run->times.data(), run->times.size());
  heldBytes_ += Footprint(*run);
  heap_.push_back(std::move(run));
  std::push_heap(heap_.begin(), heap_.end(), Later);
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
    // Checked when the run came in; without TIMES every byte has the packet's time.
    uint64_t ns = run.nextNs;
    if (!run.times.empty() && run.decoder.Next(&ns)) run.nextNs = ns;
    // Most often the run's next event is still the earliest: the heap stays as it is.
    bool first = (heap_.size() < 2 || !Later(heap_[0], heap_[1])) &&
                 (heap_.size() < 3 || !Later(heap_[0], heap_[2]));
    if (!first) {
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      std::push_heap(heap_.begin(), heap_.end(), Later);
    }
    return true;
  }
  std::pop_heap(heap_.begin(), heap_.end(), Later);
  heldBytes_ -= Footprint(*heap_.back());
  heap_.pop_back();
  return true;
}
