#include "platform/linux/journal/journal_writer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/machine/thread_start.h"

namespace {

constexpr uint64_t kMs = JNL_NS_PER_MS;
constexpr uint64_t kS = JNL_NS_PER_S;
constexpr size_t kWriteChunk = 1 << 16;  // bytes of blocks gathered before a write
constexpr size_t kDrainStep = 4096;      // items taken before they are given back to the queue
constexpr uint64_t kQuietNs = 100 * kMs;
// A change of the wall clock against the machine's taken for a step (reading the two clocks
// one after the other differs by far less).
constexpr uint64_t kStepNs = kMs;
// How long a new section looks for a moment with no message open before it holds the ports'
// items back instead (where one port is quiet meanwhile, nothing is held and the order stays
// exact all the same).
constexpr uint64_t kQuietSearchNs = 100 * kMs;

struct Pace {
  uint64_t tickNs, writeEveryNs, longestMessageNs;
};
// A stream hands each message on as soon as it has ended (JnlSoon), and cuts one that goes on
// for 50 ms, so that its first bytes are not held longer; its tick keeps the counters and the
// clock rule. A file is written once a second (a tick early rather than one late).
Pace PaceOf(const JnlOutput& output) {
  if (!output.Rotates()) return {100 * kMs, 0, 50 * kMs};
  return {100 * kMs, kS - 50 * kMs, kS};
}

// Closes the timer on every path.
struct TimerFd {
  int fd;
  explicit TimerFd(uint64_t periodNs) : fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    itimerspec t{};
    t.it_interval.tv_sec = static_cast<time_t>(periodNs / kS);
    t.it_interval.tv_nsec = static_cast<long>(periodNs % kS);
    t.it_value = t.it_interval;
    if (fd >= 0) timerfd_settime(fd, 0, &t, nullptr);
  }
  ~TimerFd() {
    if (fd >= 0) close(fd);
  }
  TimerFd(const TimerFd&) = delete;
  TimerFd& operator=(const TimerFd&) = delete;
};

// Readable when the wall clock is set (or the machine resumes): a wall-clock timer that never
// runs out, cancelled by every change of the clock against the machine's.
struct ClockSetFd {
  int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  ClockSetFd() { Arm(); }
  ~ClockSetFd() {
    if (fd >= 0) close(fd);
  }
  ClockSetFd(const ClockSetFd&) = delete;
  ClockSetFd& operator=(const ClockSetFd&) = delete;
  void Arm() const {
    itimerspec t{};
    t.it_value.tv_sec = static_cast<time_t>(1) << 40;  // some 35,000 years on
    if (fd >= 0) timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &t, nullptr);
  }
  // True once the clock was set since the last look (then armed again).
  bool Set() const {
    uint64_t v;
    if (read(fd, &v, sizeof v) >= 0 || errno != ECANCELED) return false;
    Arm();
    return true;
  }
};

// A timer that runs out once, at a machine time (the host's clock), or not at all.
struct OnceTimer {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  uint64_t atNs = JNL_SOON_NONE;
  OnceTimer() = default;
  ~OnceTimer() {
    if (fd >= 0) close(fd);
  }
  OnceTimer(const OnceTimer&) = delete;
  OnceTimer& operator=(const OnceTimer&) = delete;
  void Set(uint64_t ns, uint64_t now) {
    if (ns == atNs) return;
    atNs = ns;
    itimerspec t{};
    if (ns != JNL_SOON_NONE) {
      uint64_t in = ns > now ? ns - now : 1;  // 0 would disarm it
      t.it_value.tv_sec = static_cast<time_t>(in / kS);
      t.it_value.tv_nsec = static_cast<long>(in % kS);
    }
    if (fd >= 0) timerfd_settime(fd, 0, &t, nullptr);
  }
  // The poll's timeout where there is no timer: until its time, in whole ms.
  int TimeoutMs(uint64_t now) const {
    if (fd >= 0 || atNs == JNL_SOON_NONE) return -1;
    return atNs > now ? static_cast<int>(std::min<uint64_t>((atNs - now + kMs - 1) / kMs, kS)) : 0;
  }
};

int Earlier(int a, int b) {
  return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

void DrainFd(int fd) {
  uint64_t v;
  ssize_t r = read(fd, &v, sizeof v);
  (void)r;  // nothing there: another wake-up came first
}

}  // namespace

JnlWriter::JnlWriter(JnlSink& sink, const JnlHost& host, JnlOutput& output, const JnlConfig& config,
                     JnlTell tell)
    : sink_(sink),
      host_(host),
      output_(output),
      config_(config),
      tell_(std::move(tell)),
      framer_(config.session),
      sizeBytes_(output.Rotates() && config.rotation.sizeBytes ? config.rotation.sizeBytes
                                                               : UINT64_MAX) {}

JnlWriter::~JnlWriter() {
  Stop();
}

int JnlWriter::Start(LnxThreadStarter& starter) {
  if (int e = stopFd_.Open()) return e;
  output_.StopWaitingOn(stopFd_.Fd());
  for (int com = 1; com <= 2; ++com) {
    JnlLine line = host_.Line(com);
    line_[com - 1] = line;
    framer_.SetLine(com, line);
    framer_.SetFraming(com, JnlGapNs(config_.gap, line), config_.frameMax);
  }
  BeginFile(host_.ClockNs());
  if (output_.Writing()) firstFile_ = output_.Name();
  return starter.Start(&thread_, "ke-journal", [this] { Loop(); });
}

void JnlWriter::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  stopFd_.Signal();
  thread_.join();
}

JnlTotals JnlWriter::Totals() const {
  JnlTotals t;
  for (int i = 0; i < 2; ++i) {
    t.events[i] = events_[i].Get();
    t.deviceLost[i] = deviceLost_[i].Get();
    t.recordingLost[i] = recordingLost_[i].Get();
    t.journalLost[i] = journalLost_[i].Get() + sink_.Dropped(i + 1);
  }
  t.bytes = bytes_.Get();
  t.filesBegun = files_.Get();
  t.gap = gapShown_.load(std::memory_order_relaxed);
  t.ended = ended_.load(std::memory_order_relaxed);
  t.lastLossNs = lastLossNs_.load(std::memory_order_relaxed);
  return t;
}

void JnlWriter::Loop() {
  Pace pace = PaceOf(output_);
  TimerFd timer(pace.tickNs);
  ClockSetFd clock;
  OnceTimer soon;  // a stream's next look (JnlSoon)
  bool stream = !output_.Rotates();
  // poll passes over an fd below 0 (a timer that could not be made: the timeout stands in).
  pollfd fds[5] = {{timer.fd, POLLIN, 0},
                   {sink_.WakeFd(), POLLIN, 0},
                   {stopFd_.Fd(), POLLIN, 0},
                   {clock.fd, POLLIN, 0},
                   {soon.fd, POLLIN, 0}};
  int tickMs = timer.fd >= 0 ? -1 : static_cast<int>(pace.tickNs / kMs);
  // Look at once: a stream makes its first plan (to hear of the next item) before it sleeps.
  bool again = stream;
  for (;;) {
    poll(fds, 5, again ? 0 : Earlier(tickMs, soon.TimeoutMs(host_.ClockNs())));
    bool tick = timer.fd < 0 || (fds[0].revents & POLLIN);
    if (tick && timer.fd >= 0) DrainFd(timer.fd);
    if (fds[1].revents & POLLIN) DrainFd(sink_.WakeFd());
    if (fds[4].revents & POLLIN) DrainFd(soon.fd);
    bool stepped = clock.fd >= 0 && (fds[3].revents & POLLIN) && clock.Set();
    bool stopping = stop_.load(std::memory_order_acquire);
    uint64_t now = host_.ClockNs();
    Drain(now);
    if (stepped) FollowClock(now);
    if (tick || stopping) Tick(now);
    if (stopping) break;
    if (stream) {
      // A timer that has run out is disarmed: the plan arms it again, also for the same time.
      if (fds[4].revents & POLLIN) soon.atNs = JNL_SOON_NONE;
      JnlSoonPlan p = Soon(now);
      soon.Set(p.wakeNs, now);
      // After the timer's own setting: the next item's publish sets it from then on.
      again = p.hearItems && sink_.WakeAfterNextItem(soon.fd, FirstGapNs());
    }
  }
  // Everything delivered is in: the marks still waiting go before the section's end.
  uint64_t now = host_.ClockNs();
  Drain(now);
  TakeHeld();
  LookAtCounters(now);
  PlaceDue(UINT64_MAX);
  if (output_.Writing()) EndFile(now);
  if (gap_ && (gapLost_[0] || gapLost_[1]))
    tell_("journal: " + JnlCountText(gapLost_[0] + gapLost_[1], "event") +
          " not written at the end (" + why_ + ")");
}

// The delivered-up-to time is read before the items: every item queued before it was
// published is among them.
void JnlWriter::Drain(uint64_t now) {
  uint64_t through = throughNs_ = sink_.ThroughNs();
  JnlQueue& q = sink_.Queue();
  for (size_t n; (n = std::min(q.Available(), kDrainStep)) > 0;) {
    for (size_t i = 0; i < n; ++i) Take(q.At(i), now);
    q.Pop(n);
    if (framer_.Output().size() >= kWriteChunk) WriteOut(now);
  }
  if (Off()) return;
  PlaceDue(through);
  framer_.Through(through);
  if (framer_.Output().size() >= kWriteChunk) WriteOut(now);
  SectionDue(now);
}

// A stream: what has ended goes out now; then the plan for the next look (journal_soon.h).
JnlSoonPlan JnlWriter::Soon(uint64_t now) {
  if (Off()) return {};
  uint64_t longest = PaceOf(output_).longestMessageNs;
  if (now > longest) framer_.EndBegunBefore(now - longest);
  if (!framer_.Output().empty()) WriteOut(now);
  if (Off()) return {};
  JnlSoonFacts f;
  f.nowNs = now;
  f.throughNs = throughNs_;
  f.needNs = framer_.QuietNs();
  if (!pending_.empty()) f.needNs = std::min(f.needNs, pending_.front().ns);
  uint64_t since = framer_.OpenSinceNs();
  if (since != UINT64_MAX) f.cutNs = since + longest + 1;
  JnlSoonPlan p = soon_.Next(f);
  if (p.look) {
    // The Through that follows the look wakes the writer.
    sink_.WakeOnNextThrough();
    host_.LookAtPorts();
  }
  return p;
}

// The earliest a message begun now can end by its gap (or be cut): the writer's first look
// at it after a quiet spell.
uint64_t JnlWriter::FirstGapNs() const {
  uint64_t least = PaceOf(output_).longestMessageNs;
  for (const JnlLine& line : line_) least = std::min(least, JnlGapNs(config_.gap, line));
  return least + 1;
}

// While a new section is due, it begins at the first moment no message is open: before an
// event (once the messages whose gap has run out by its time have ended) or after one.
void JnlWriter::Take(const JnlQueued& q, uint64_t now) {
  if (sectionDue_) {
    if (q.kind < JNL_Q_NOTE) framer_.Through(q.ns);
    if (!framer_.MessageOpen()) {
      NewSection(now);
    } else if (Holds(q)) {
      next_.push_back(q);
      // The last message in progress has ended, or one will not end (a frame gap of hours on
      // a busy line): the new section begins, in the second case cutting it.
      if (!framer_.MessageOpen() || next_.size() >= JnlQueue::DEFAULT_ITEMS / 8) NewSection(now);
      return;
    }
  }
  TakeItem(q);
  // A file ends at its size, not a write's worth later.
  if (!sectionDue_ && !Off() && output_.Bytes() + framer_.Output().size() >= sizeBytes_) Due(q.ns);
  if (sectionDue_ && !framer_.MessageOpen()) NewSection(now);
}

void JnlWriter::Due(uint64_t ns) {
  sectionDue_ = true;
  holdFromNs_ = ns + kQuietSearchNs;
}

// Where messages keep overlapping, the ports' items are held from a while after the section
// came due: a port's items go on into the file only while they go on with its message in
// progress; from its first item that does not, the port's items wait for the new section.
bool JnlWriter::Holds(const JnlQueued& q) {
  if (q.kind == JNL_Q_NOTE) return q.ns >= holdFromNs_ && (held_[0] || held_[1]);
  int i = q.com == 2 ? 1 : 0;
  if (held_[i]) return true;
  if (q.ns < holdFromNs_) return false;
  if (q.kind == static_cast<uint8_t>(LineEvent::Data) && framer_.Continues(i + 1, q.ns))
    return false;
  framer_.EndMessage(i + 1);
  held_[i] = true;
  return true;
}

void JnlWriter::TakeItem(const JnlQueued& q) {
  int i = q.com == 2 ? 1 : 0;
  switch (q.kind) {
    case JNL_Q_NOTE: {
      static constexpr JnlMarkKind kKinds[] = {JnlMarkKind::TriggerStart, JnlMarkKind::TriggerStop,
                                               JnlMarkKind::StopModeOn, JnlMarkKind::StopModeOff,
                                               JnlMarkKind::StoreCleared};
      JnlMark m;
      if (q.byte == JNL_Q_TEXT) {  // taken also in a gap, where it goes nowhere: its slot frees
        m.kind = JnlMarkKind::Note;
        m.text = sink_.TakeNote(q.value);
      } else if (q.byte < std::size(kKinds)) {
        m.kind = kKinds[q.byte];
      } else {
        return;
      }
      m.ns = q.ns;
      Mark(m);
      return;
    }
    case JNL_Q_LINE:
      TakeLine(i, q);
      return;
    case JNL_Q_LEFT_OUT: {  // the events are in the journal: in a gap, nothing to say
      JnlMark m;
      m.kind = JnlMarkKind::StoreLeftOut;
      m.com = i + 1;
      m.ns = q.ns;
      m.count = q.value;
      Mark(m);
      return;
    }
    case JNL_Q_LOST:  // counted by the sink already; in a gap, part of its loss
      if (Off()) {
        Lose(q.value, i, q.ns, true);
        return;
      }
      Loss(i + 1, JnlLoss::JournalDrop, q.value, q.ns);
      return;
    default:
      TakeEvent(i, q);
      return;
  }
}

void JnlWriter::TakeEvent(int i, const JnlQueued& q) {
  LineEvent e = static_cast<LineEvent>(q.kind);
  if (Off()) {
    Lose(1, i, q.ns, false);
    return;
  }
  if (!pending_.empty()) PlaceDue(q.ns);
  framer_.Add(i + 1, q.ns, e, q.byte);
  events_[i].Add(1);
  lastNs_ = std::max(lastNs_, q.ns);
  if (e == LineEvent::Overrun) {
    lastOverrunNs_[i] = q.ns;
    LookAtCounters(q.ns);
  }
}

// The gap and the line's frame gap follow the line; a change the framer's section did not
// know is a mark.
void JnlWriter::TakeLine(int i, const JnlQueued& q) {
  JnlLine line = JnlLineOfUart(0, q.byte);
  line.baud = q.value;  // the rate on the wire, which a divisor may not express
  if (line == line_[i]) return;
  line_[i] = line;
  framer_.SetFraming(i + 1, JnlGapNs(config_.gap, line), config_.frameMax);
  JnlMark m;
  m.kind = JnlMarkKind::LineChanged;
  m.com = i + 1;
  m.ns = q.ns;
  m.line = line;
  m.byApplication = q.flag != 0;
  if (Off())
    framer_.SetLine(i + 1, line);
  else
    Mark(m);
}

void JnlWriter::Mark(const JnlMark& m) {
  if (Off()) return;
  if (m.ns <= lastNs_) {
    framer_.AddMark(m);
    return;
  }
  auto at = std::upper_bound(pending_.begin(), pending_.end(), m.ns,
                             [](uint64_t ns, const JnlMark& p) { return ns < p.ns; });
  pending_.insert(at, m);
}

void JnlWriter::PlaceDue(uint64_t ns) {
  size_t k = 0;
  while (k < pending_.size() && pending_[k].ns <= ns) framer_.AddMark(pending_[k++]);
  if (k > 0) {
    lastNs_ = std::max(lastNs_, pending_[k - 1].ns);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

void JnlWriter::Loss(int com, JnlLoss kind, uint64_t count, uint64_t ns) {
  if (count == 0) return;
  JnlMark m;
  m.kind = JnlMarkKind::EventsLost;
  m.com = com;
  m.ns = ns;
  m.loss = kind;
  m.count = count;
  if (kind == JnlLoss::JournalDrop) lastLossNs_.store(host_.ClockNs(), std::memory_order_relaxed);
  Mark(m);
}

// A device's overruns sit at its overrun event (the count may come with a later look);
// what the lanes left out of the recording, at the time the count was seen to move.
void JnlWriter::LookAtCounters(uint64_t now) {
  for (int i = 0; i < 2; ++i) {
    uint64_t overruns = 0, drops = 0;
    host_.LossCounts(i + 1, &overruns, &drops);
    if (overruns > overrunsSeen_[i]) {
      uint64_t n = overruns - overrunsSeen_[i];
      overrunsSeen_[i] = overruns;
      deviceLost_[i].Add(n);
      Loss(i + 1, JnlLoss::DeviceOverrun, n, lastOverrunNs_[i] ? lastOverrunNs_[i] : now);
    }
    if (drops > dropsSeen_[i]) {
      uint64_t n = drops - dropsSeen_[i];
      dropsSeen_[i] = drops;
      recordingLost_[i].Add(n);
      Loss(i + 1, JnlLoss::RecordingDrop, n, host_.ClockNs());
    }
  }
}

void JnlWriter::Tick(uint64_t now) {
  Pace pace = PaceOf(output_);
  LookAtCounters(now);
  if (gap_) {
    if (now >= retryAtNs_) Resume(now);
    return;
  }
  if (!output_.Writing()) return;
  if (!output_.Room(false)) {
    EndFile(now);
    if (!gap_) Gap("free space in " + output_.Where() + " below the minimum", now);
    return;
  }
  if (now > pace.longestMessageNs) framer_.EndBegunBefore(now - pace.longestMessageNs);
  // A line gone quiet ends its message by the clock: delivery says how far it is through
  // only when a port is read.
  if (now > kQuietNs) framer_.Through(now - kQuietNs);
  if (now - lastWriteNs_ >= pace.writeEveryNs || framer_.Output().size() >= kWriteChunk)
    WriteOut(now);
  FollowClock(now);
  if (!sectionDue_ && output_.Rotates() &&
      JnlRotateDue(config_.rotation, output_.Bytes() + framer_.Output().size(), fileBeganNs_,
                   fileBeganUtc_, now, Utc(now)))
    Due(now);
  SectionDue(now);
}

uint64_t JnlWriter::EpochNow() const {
  uint64_t machine = host_.ClockNs();
  uint64_t real = host_.RealtimeNs();
  return real > machine ? real - machine : 0;
}

// Each new section takes the wall clock anew; the same epoch stays while the clock has not
// moved against the machine's, so that the sections of a run read as one recording.
void JnlWriter::TakeEpoch() {
  uint64_t epoch = EpochNow();
  uint64_t apart = epoch > clockSeen_ ? epoch - clockSeen_ : clockSeen_ - epoch;
  if (clockSeen_ == 0 || apart >= kStepNs) clockSeen_ = epoch;
  epochNs_ = clockSeen_;
}

// A step of the wall clock is marked where it was seen; the section after it has the new
// epoch. Slewing moves both clocks alike and is no step.
void JnlWriter::FollowClock(uint64_t now) {
  if (Off()) return;  // the next file takes the clock anew
  uint64_t epoch = EpochNow();
  uint64_t apart = epoch > clockSeen_ ? epoch - clockSeen_ : clockSeen_ - epoch;
  if (apart < kStepNs) return;
  JnlMark m;
  m.kind = JnlMarkKind::ClockStepped;
  m.ns = now;
  m.count = epoch - clockSeen_;  // as int64_t: negative when set back
  clockSeen_ = epoch;
  Mark(m);
  tell_("journal: " + JnlMarkText(m) + "; the times from here on follow it");
  if (!sectionDue_) Due(now);
}
