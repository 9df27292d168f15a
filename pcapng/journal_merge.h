// The reader's merge: packets as runs of events, each in time order, given out by (time, the
// run's place in the file, the event's place in the run), the order in which JnlFramer laid
// them out. A run keeps its bytes and its TIMES data and decodes the next time only when its
// event is taken, so a long packet costs its own size and no more.
//
// Take gives one item at a time: the reference. TakeEvents gives the same order many events
// at a time: the earliest run's events go out while they stay before the runner-up's next
// one, so a run that nothing overlaps goes out whole, and the two ports' runs that interleave
// (with the next packet read behind them) cost a compare and a swap per change of run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pcapng/journal_blocks.h"
#include "pcapng/journal_types.h"

// What a reader gives out: a line event or a mark, with its section.
struct JnlItem {
  bool isMark = false;
  JnlEvent event;        // when !isMark
  JnlMark mark;          // when isMark
  uint64_t epochNs = 0;  // the section's epoch (0 when it names none: times are then UTC)
  uint32_t section = 0;  // 1 for a file's first section
  // The port's line as its interface describes it (if_speed, and the "8N1" that ends
  // if_description); the defaults of JnlLine where it says nothing.
  JnlLine line;
};

// Events many at a time (JnlReader::NextBatch): a mark alone, or a stretch of the merge's
// events, all of one section, each port's of one line.
struct JnlBatch {
  JnlItem mark;  // when events is empty: the mark
  uint64_t epochNs = 0;
  uint32_t section = 0;
  JnlLine line[2];  // of COM1's events, of COM2's
  std::vector<JnlEvent> events;
  bool lineSet[2] = {false, false};  // the merge's: whether line[i] is taken yet

  bool IsMark() const { return events.empty(); }
  // Event i as the reader's Next gives it.
  JnlItem Item(size_t i) const {
    JnlItem item;
    item.event = events[i];
    item.epochNs = epochNs;
    item.section = section;
    item.line = line[item.event.com == 2 ? 1 : 0];
    return item;
  }
};

struct JnlRun {
  uint64_t seq = 0;  // place in the file
  uint64_t firstNs = 0;
  JnlItem item;                // com, the kind of event, the section; the mark of a mark
  std::vector<uint8_t> bytes;  // one event per byte; a mark has none and is one item
  std::vector<uint8_t> times;  // TIMES data, empty: every byte at firstNs
  size_t Count() const { return item.isMark ? 1 : bytes.size(); }

  // The cursor, set up by JnlMerge.
  size_t next = 0;
  uint64_t nextNs = 0;
  JnlTimesDecoder decoder;
  uint64_t batch = 0;  // the last batch found to fit its section and line
};

// Whether a run's TIMES give exactly a time for each of its events after the first (none:
// every event at the first's time).
bool JnlTimesFit(const JnlRun& run);

class JnlMerge {
 public:
  // A run whose TIMES were checked, with at least one event.
  void Add(std::unique_ptr<JnlRun> run);
  // The earliest event, if its time is at or before through (any time when all is set).
  bool Take(uint64_t through, bool all, JnlItem* item);
  // The earliest events into batch while each is at or before through (any time when all is
  // set) and belongs to the batch's section and its port's line, up to max events; it stops
  // at a mark. True when it stopped because a run ended: call again (the caller's bounds, and
  // so all, may have changed), false when it can take no more.
  bool TakeEvents(uint64_t through, bool all, size_t max, JnlBatch* batch);
  bool Empty() const { return heap_.empty(); }
  size_t HeldRuns() const { return heap_.size(); }
  size_t HeldBytes() const { return heldBytes_; }

 private:
  static bool Later(const std::unique_ptr<JnlRun>& a, const std::unique_ptr<JnlRun>& b);
  // Whether an event run's section and line let it join the batch begun.
  bool Fits(JnlRun& run, JnlBatch* batch);
  // Restores the heap after the root's next event became later.
  void SiftDownRoot();
  // The root's next event was its last: it leaves the heap.
  void PopRoot();
  std::vector<std::unique_ptr<JnlRun>> heap_;
  size_t heldBytes_ = 0;
  uint64_t batches_ = 0;  // batches begun
};
