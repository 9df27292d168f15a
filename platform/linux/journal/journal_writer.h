// JnlWriter: the journal's writer thread. It drains the sink's queue into a JnlFramer and
// writes the framer's whole blocks to the output, begins new files and sections, and goes on
// through a full disk or a failing one.
//
// Principles of operation:
// - It wakes on its timer (every 100 ms), when the queue is half full and when the wall clock
//   is set; it writes a file at least once a second, ends messages begun a second earlier, and
//   as a last resort the message of a line quiet for 100 ms by the clock (the clock rule).
// - A stream (a pipe into Wireshark) gets each message as soon as it has ended: the writer's
//   timer runs out at the time its open messages' gaps run out (after a quiet spell the first
//   item sets it, a gap later); then the writer asks the machine to look at its ports
//   (delivery says how far it is through only when a port is read) and writes once the
//   Through that follows has ended them (journal_soon.h). A message that goes on is cut after
//   50 ms, so that its first bytes are not held longer. Wake-ups are paid per message (two of
//   the writer for a short one); an idle stream has only the tick.
// - A new file (by size, checked per item; by time or the wall clock, also on a quiet line)
//   or a new section (the wall clock stepped) waits for the messages in progress: a message
//   never spans two files. It begins at the first moment no message is open, so the order
//   stays exact; where the ports' messages keep overlapping for a second, a port whose
//   message has ended keeps its items for the next section from then on (a bounded wait: the
//   frame gap, the maximum length, the longest message), the packets' order by their first
//   byte kept across the files.
// - Marks go where their time is: one stamped at or before the events taken so far goes in
//   at once (the framer files it by its time), one stamped later waits until the events (or
//   the delivered-up-to time) pass it.
// - Losses are marked with their number: the queue's own (at their first event), a device's
//   overruns (at its overrun event; the count from the device's counter), events the lanes
//   left out of the recording (at the tick that saw their counter move).
// - A write that fails, or free space below the minimum, ends the file (cut back to its
//   whole blocks) and opens a gap: events are counted per port, not written; once a file can
//   be begun again (free space, a retry every second, later up to a minute) the new file's
//   first packets are the gap's marks of events lost. A stream whose reader has gone ends
//   for good; one whose reader is behind is waited for, the queue taking what comes.
// - Times are the machine's clock, so their order is exact whatever the wall clock does;
//   each section carries the wall-clock time of machine time 0 (its epoch), taken anew at
//   every file and when the wall clock steps (set, or the machine suspended): the step is
//   marked, and the times from there on are in a section with the new epoch.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "pcapng/journal_framer.h"
#include "platform/linux/journal/journal_closer.h"
#include "platform/linux/journal/journal_config.h"
#include "platform/linux/journal/journal_output.h"
#include "platform/linux/journal/journal_sink.h"
#include "platform/linux/journal/journal_soon.h"
#include "platform/linux/machine/event_fd.h"
#include "platform/linux/machine/thread_start.h"

// What the writer asks of the machine.
class JnlHost {
 public:
  virtual ~JnlHost() = default;
  virtual uint64_t ClockNs() const = 0;
  // The wall clock (CLOCK_REALTIME) now, in ns since 1970.
  virtual uint64_t RealtimeNs() const = 0;
  // A port's device overruns and the events its lane left out of the recording, so far.
  virtual void LossCounts(int com, uint64_t* overruns, uint64_t* recordingDrops) const = 0;
  // The UART's line now.
  virtual JnlLine Line(int com) const = 0;
  // The machine looks at its ports now, without waiting: its quiet ones are empty up to that
  // moment, and the sink hears a Through of it soon after.
  virtual void LookAtPorts() const = 0;
};

struct JnlTotals {
  uint64_t events[2] = {0, 0};  // written (taken into a file), per port
  uint64_t deviceLost[2] = {0, 0}, recordingLost[2] = {0, 0}, journalLost[2] = {0, 0};
  uint64_t bytes = 0;  // written into files (or the stream)
  uint64_t filesBegun = 0;
  bool gap = false;         // not writing now, counting what it drops
  bool ended = false;       // the stream failed: nothing more is written
  uint64_t lastLossNs = 0;  // the clock's time of the journal's last own loss (0: none)
};

class JnlWriter {
 public:
  JnlWriter(JnlSink& sink, const JnlHost& host, JnlOutput& output, const JnlConfig& config,
            JnlTell tell);
  ~JnlWriter();
  JnlWriter(const JnlWriter&) = delete;
  JnlWriter& operator=(const JnlWriter&) = delete;

  // Begins the first file and starts the thread: 0 or an errno value of the thread's start.
  int Start(LnxThreadStarter& starter);
  // Takes everything queued so far, ends the section and the file, and joins the thread.
  void Stop();
  JnlTotals Totals() const;
  // CPU time of the thread so far (0 once it has ended).
  uint64_t CpuNs() { return LnxThreadCpuNs(thread_); }
  // The file Start began ("" when it could not begin one).
  const std::string& FirstFile() const { return firstFile_; }

 private:
  struct Counter {
    std::atomic<uint64_t> v{0};
    // One writer (the thread): a load and a store, no locked add.
    void Add(uint64_t n) {
      v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    void Sub(uint64_t n) {
      v.store(v.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
    }
    uint64_t Get() const { return v.load(std::memory_order_relaxed); }
  };

  void Loop();
  void Drain(uint64_t now);
  JnlSoonPlan Soon(uint64_t now);
  uint64_t FirstGapNs() const;
  // An item of the queue, or one held for the new section.
  void Take(const JnlQueued& q, uint64_t now);
  void Due(uint64_t ns);
  bool Holds(const JnlQueued& q);
  void TakeItem(const JnlQueued& q);
  void TakeEvent(int i, const JnlQueued& q);
  void TakeLine(int i, const JnlQueued& q);
  void Mark(const JnlMark& m);
  void PlaceDue(uint64_t ns);
  void Loss(int com, JnlLoss kind, uint64_t count, uint64_t ns);
  void LookAtCounters(uint64_t now);
  void Tick(uint64_t now);
  // The wall clock's epoch now, and whether it stepped from the section's.
  uint64_t EpochNow() const;
  void TakeEpoch();
  void FollowClock(uint64_t now);

  // The writer's sections (journal_writer_files.cpp).
  void WriteOut(uint64_t now);
  // A new section once the messages in progress have ended.
  void SectionDue(uint64_t now);
  void NewSection(uint64_t now);
  // The items held for a new section go where they would have gone (the run ends, or a gap).
  void TakeHeld();
  void BeginFile(uint64_t now);
  uint64_t EndFile(uint64_t now);  // the file's bytes
  void Fail(int err, uint64_t now);
  void Gap(const std::string& why, uint64_t now);
  void Resume(uint64_t now);
  // Events of port index i not written, the first at ns; counted: by the sink already.
  void Lose(uint64_t count, int i, uint64_t ns, bool counted);
  bool Off() const { return gap_ || !output_.Writing(); }
  uint64_t Utc(uint64_t ns) const { return epochNs_ + ns; }

  JnlSink& sink_;
  const JnlHost& host_;
  JnlOutput& output_;
  const JnlConfig config_;
  JnlTell tell_;
  JnlFramer framer_;

  JnlLine line_[2];
  std::vector<JnlMark> pending_;  // marks stamped after the events taken, by time
  uint64_t lastNs_ = 0;
  uint64_t throughNs_ = 0;  // the last Through taken from the sink
  JnlSoon soon_;
  uint64_t fileBeganNs_ = 0, fileBeganUtc_ = 0, lastWriteNs_ = 0;
  uint64_t overrunsSeen_[2] = {0, 0}, dropsSeen_[2] = {0, 0};
  uint64_t lastOverrunNs_[2] = {0, 0};
  // The gap: events not written since, per port, and the first one's time.
  bool gap_ = false;
  uint64_t gapLost_[2] = {0, 0}, gapFirstNs_[2] = {0, 0};
  uint64_t retryAtNs_ = 0, retryDelayNs_ = 0;
  std::string why_;  // what stopped the writing, for the note when it goes on
  std::string firstFile_;
  const uint64_t sizeBytes_;  // a file is complete at (UINT64_MAX: never by its size)
  uint64_t epochNs_ = 0;      // the section's
  uint64_t clockSeen_ = 0;    // the epoch last seen, a step of it marked
  // A new section is due: the ports whose message ended keep their items until it begins.
  bool sectionDue_ = false;
  uint64_t holdFromNs_ = 0;
  bool held_[2] = {false, false};
  std::deque<JnlQueued> next_;

  Counter events_[2], deviceLost_[2], recordingLost_[2], journalLost_[2], bytes_, files_;
  std::atomic<bool> gapShown_{false}, ended_{false};
  std::atomic<uint64_t> lastLossNs_{0};

  EventFd stopFd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
