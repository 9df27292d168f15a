#include "platform/linux/machine/delivery.h"

#include <poll.h>

#include <algorithm>

#include "platform/linux/machine/lane_merge.h"

namespace {

constexpr size_t kRun = 256;       // characters of one port per delivery window
constexpr size_t kPerHold = 4096;  // characters per hold of the CPU lock

// The port whose front goes next (lane_merge.h).
int NextOf(const CharItem* a, const CharItem* b, const uint64_t watermark[2]) {
  return LnxNextOf(a, b, watermark);
}

}  // namespace

Delivery::Delivery(CpuLock& cpu, PortLane (&lanes)[2], DeliveryBoard& board)
    : cpu_(cpu), lanes_(lanes), board_(board) {
  sinks_[0] = &board;
}

bool Delivery::AddSink(DeliverySink* sink) {
  if (sinkCount_ == MAX_SINKS) return false;
  sinks_[sinkCount_++] = sink;
  return true;
}

int Delivery::Open() {
  if (sinkCount_ > 1 && order_.Empty())
    order_.Reserve(lanes_[0].BoundChars() + lanes_[1].BoundChars());
  return wake_.Open();
}

int Delivery::Start(LnxThreadStarter& starter) {
  stop_.store(false);
  return starter.Start(&thread_, "ke-delivery", [this] { Loop(); });
}

void Delivery::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  wake_.Signal();
  thread_.join();
}

// The port whose next character at the lead comes next in time, if it may be delivered now.
// With nothing ahead (the UARTs caught up), the lead is the lanes' front.
Delivery::Look Delivery::LookAtLanes() {
  Look l;
  // Watermarks first: a character queued before a watermark was published is seen below.
  l.watermark[0] = lanes_[0].Watermark();
  l.watermark[1] = lanes_[1].Watermark();
  const CharItem* a = l.front[0] = lanes_[0].LeadFront();
  const CharItem* b = l.front[1] = lanes_[1].LeadFront();
  l.index = NextOf(a, b, l.watermark);
  if (l.index < 0) {
    // Stamps may lie ahead of the clock (a burst laid out at the line's pace): a character
    // waits until the other port's watermark has passed it, which its source moves when it
    // looks at that time.
    if (a) l.dueNs = a->ns;
    if (b) l.dueNs = b->ns;
  }
  return l;
}

// No character can come into the UARTs that is earlier than this: the older of the two
// ports' next characters, or, for a port with none queued, its watermark.
uint64_t Delivery::DeliveredUpTo() {
  uint64_t limit = LNX_NEVER;
  for (PortLane& lane : lanes_) {
    uint64_t w = lane.Watermark();
    const CharItem* front = lane.Front();
    limit = std::min(limit, front ? front->ns : w);
  }
  return limit;
}

// The same for the other sinks, at the lead.
uint64_t Delivery::LeadUpTo() {
  uint64_t limit = LNX_NEVER;
  for (PortLane& lane : lanes_) {
    uint64_t w = lane.Watermark();
    const CharItem* front = lane.LeadFront();
    limit = std::min(limit, front ? front->ns : w);
  }
  return limit;
}

// Takes both lanes' characters in delivery order (lane_merge.h, with the watermarks the look
// found), at most `most`, for every sink, by runs. While a store waits for its moment, one
// character at a time, the store made before it.
size_t Delivery::TakeMerged(const Look& look, size_t most, PortChar* out) {
  if (!stores_.Pending()) return LnxMergeRuns(lanes_, look.watermark, most, &lastDeliveredNs_, out);
  int i = NextOf(look.front[0], look.front[1], look.watermark);
  if (i < 0) return 0;
  stores_.ApplyUpTo(look.front[i]->ns);
  return LnxMergeEach(lanes_, look.watermark, 1, &lastDeliveredNs_, out);
}

// Takes the characters at the lead in delivery order for the other sinks, as TakeMerged does,
// and keeps their order for the UARTs.
size_t Delivery::TakeLead(const Look& look, size_t most, PortChar* out) {
  const CharItem* f[2] = {look.front[0], look.front[1]};
  size_t n = 0;
  while (n < most) {
    int i = NextOf(f[0], f[1], look.watermark);
    if (i < 0) break;
    const CharItem* c = f[i];
    lastLeadNs_ = std::max(c->ns, lastLeadNs_);
    out[n++] = {lastLeadNs_, c->event, c->byte, static_cast<uint8_t>(i + 1)};
    order_.Push(i);
    lanes_[i].LeadPop();
    f[i] = lanes_[i].LeadFront();
  }
  return n;
}

// Takes what the other sinks got and the UARTs not yet, in the order the others got it, at
// most `most`; while a store waits for its moment, one character at a time.
size_t Delivery::TakeBehind(size_t most, PortChar* out) {
  bool stores = stores_.Pending();
  if (stores) most = 1;
  size_t n = 0;
  while (n < most) {
    size_t run;
    int i = order_.Front(most - n, &run);
    if (i < 0) break;
    for (size_t k = 0; k < run; ++k) {
      const CharItem* c = lanes_[i].Front();  // there: it is ahead
      if (stores) stores_.ApplyUpTo(c->ns);
      lastDeliveredNs_ = std::max(c->ns, lastDeliveredNs_);
      out[n++] = {lastDeliveredNs_, c->event, c->byte, static_cast<uint8_t>(i + 1)};
      lanes_[i].Pop();
    }
    order_.Pop(run);
  }
  return n;
}

// A lane near its bound with characters that wait for the UARTs alone: the oldest of those
// (of both ports, in the order the others got them) are dropped for the UARTs until the lane
// has room for a good while (a sixteenth of its bound, at least two resumes' worth), so that
// its port is read on and the store's loss is told once per stretch, not per read. At the
// end (all) every one of them goes.
void Delivery::DropForStore(bool all) {
  constexpr size_t kStep = 4096;
  uint64_t dropped[2] = {0, 0}, firstNs[2] = {0, 0};
  for (PortLane& lane : lanes_) {
    if (lane.Ahead() == 0 || (!all && lane.Room() >= LNX_RESUME_ROOM)) continue;
    size_t to = std::min(lane.BoundChars(), std::max(2 * LNX_RESUME_ROOM, lane.BoundChars() / 16));
    while (lane.Ahead() > 0 && (all || lane.Room() < to)) {
      size_t run;
      int i = order_.Front(kStep, &run);
      for (size_t k = 0; k < run; ++k) {
        const CharItem* c = lanes_[i].Front();
        if (c->event == LineEvent::Modem) {
          board_.TakeModem(i + 1, c->byte);  // the MSR still follows; the store never has it
        } else if (dropped[i]++ == 0) {
          firstNs[i] = c->ns;
        }
        lanes_[i].Pop();
      }
      order_.Pop(run);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (dropped[i] == 0) continue;
    lanes_[i].StoreDropped(dropped[i]);
    for (int s = 1; s < sinkCount_; ++s) sinks_[s]->LeftOut(i + 1, dropped[i], firstNs[i]);
  }
}

// The sinks besides the UARTs take runs of one port.
void Delivery::ToOtherSinks(const PortChar* events, size_t n) {
  LineChar run[kRun];
  for (size_t i = 0; i < n;) {
    size_t k = 0;
    int com = events[i].com;
    while (i < n && events[i].com == com && k < kRun) {
      run[k++] = {events[i].ns, events[i].event, events[i].byte};
      ++i;
    }
    for (int s = 1; s < sinkCount_; ++s) sinks_[s]->Take(com, run, k);
  }
}

// Under the CPU lock: delivers what may go now, both ports merged by time. While the ring has
// room and the UARTs are not behind, each batch goes to every sink, the UARTs first; once it
// is full, the other sinks go on alone (Apart).
Delivery::Hold Delivery::DeliverRuns() {
  board_.ApplyLineRequest();
  // Looked at before it is taken: an exchange on every hold would pull the line away from
  // the main thread, which sets it.
  if (interruptWanted_.load(std::memory_order_relaxed) && interruptWanted_.exchange(false)) {
    lastDeliveredNs_ = std::max(board_.ClockNs(), lastDeliveredNs_);
    board_.TakeInterrupts(lastDeliveredNs_);
  }
  size_t total = 0, uarts = 0;
  Hold result = Hold::kNothing;
  if (order_.Empty()) result = Together(&total, &uarts);
  if (sinkCount_ > 1 && (!order_.Empty() || result == Hold::kRingFull)) {
    result = Apart(&total, &uarts);
    if (result == Hold::kNothing && total > 0) result = Hold::kDelivered;
  }
  board_.EndHold();
  // Written under the CPU lock only: no read-modify-write needed.
  if (uarts > 0)
    delivered_.store(delivered_.load(std::memory_order_relaxed) + uarts, std::memory_order_relaxed);
  if (uarts > 0) board_.Delivered();
  // A store waits for the characters before it: they may all be in now.
  if (stores_.Pending()) stores_.ApplyUpTo(DeliveredUpTo());
  if (sinkCount_ > 1) {
    uint64_t through = LeadUpTo();
    for (int s = 1; s < sinkCount_; ++s) sinks_[s]->Through(through);
  }
  dueNs_.store(dueSeen_, std::memory_order_relaxed);
  return result;
}

// Every sink gets each batch at once, as far as the ring has room.
Delivery::Hold Delivery::Together(size_t* total, size_t* uarts) {
  PortChar merged[kRun];
  Hold result = Hold::kNothing;
  Look look;
  for (look = LookAtLanes(); look.index >= 0; look = LookAtLanes()) {
    if (*total >= kPerHold) {
      result = Hold::kHoldFull;
      break;
    }
    size_t room = board_.Room(kRun);
    if (room == 0) {
      result = Hold::kRingFull;
      break;
    }
    size_t k = TakeMerged(look, std::min(kRun, room), merged);
    board_.TakeMixed(merged, k);
    if (sinkCount_ > 1) ToOtherSinks(merged, k);
    *total += k;
    *uarts += k;
    result = Hold::kDelivered;
  }
  lastLeadNs_ = std::max(lastLeadNs_, lastDeliveredNs_);
  dueSeen_ = look.dueNs;
  return result;
}

// The other sinks take whatever may go, at the lead; the UARTs follow in the same order as
// far as the ring has room; a lane near its bound drops for the UARTs what waits for them
// alone. Full: the ring has no room and the UARTs are still behind.
Delivery::Hold Delivery::Apart(size_t* total, size_t* uarts) {
  PortChar merged[kRun];
  Hold result = Hold::kNothing;
  Look look;
  for (look = LookAtLanes(); look.index >= 0; look = LookAtLanes()) {
    if (*total >= kPerHold) {
      result = Hold::kHoldFull;
      break;
    }
    size_t k = TakeLead(look, kRun, merged);
    ToOtherSinks(merged, k);
    *total += k;
    result = Hold::kDelivered;
  }
  dueSeen_ = look.dueNs;
  while (!order_.Empty()) {
    if (*total >= kPerHold) {
      result = Hold::kHoldFull;
      break;
    }
    size_t room = board_.Room(kRun);
    if (room == 0) {
      if (result != Hold::kHoldFull) result = Hold::kRingFull;
      break;
    }
    size_t k = TakeBehind(std::min(kRun, room), merged);
    board_.TakeMixed(merged, k);
    *total += k;
    *uarts += k;
    if (result == Hold::kNothing) result = Hold::kDelivered;
  }
  if (!order_.Empty()) DropForStore(false);
  return result;
}

void Delivery::DeliverRest() {
  CpuGuard g(cpu_);
  while (DeliverRuns() == Hold::kHoldFull) {
  }
  if (order_.Empty()) return;
  DropForStore(true);
  for (int s = 1; s < sinkCount_; ++s) sinks_[s]->Through(LeadUpTo());
}

void Delivery::FromSource() {
  if (!cpu_.TryLock()) {
    // The main thread holds the lock (a dialog re-programs the ports, a reset): the delivery
    // thread waits for it instead of the source.
    Wake();
    return;
  }
  Hold done = DeliverRuns();
  cpu_.Unlock();
  // A backlog longer than one hold, or one that waits for room, is the delivery thread's:
  // the source goes back to reading. One that waits for room already needs no wake-up.
  if (done == Hold::kHoldFull ||
      (done == Hold::kRingFull && !waitingForRoom_.load(std::memory_order_relaxed)))
    Wake();
}

void Delivery::Wake() {
  // What the caller queued or flagged is ordered before the look at the sleep flag (the
  // other half of the handshake is in SleepUnless). Load first: an exchange on every round
  // would pull the line away from a busy delivery.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_relaxed) && sleeping_.exchange(false)) wake_.Signal();
}

void Delivery::InterruptPending() {
  if (interruptWanted_.exchange(true)) return;
  Wake();
  // Also when it waits for room: the interrupt is the main thread's, not a character's.
  if (waitingForRoom_.load(std::memory_order_relaxed) && waitingForRoom_.exchange(false))
    wake_.Signal();
}

void Delivery::RoomBack() {
  if (waitingForRoom_.exchange(false)) wake_.Signal();
}

void Delivery::StoreFromNow(uint64_t ns, std::atomic<uint16_t>* word, uint16_t value) {
  stores_.Add(ns, word, value);
  Wake();
}

// A lane paused at its queue's bound is read again once there is room.
void Delivery::ResumeSources() {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // pops before the look at paused
  bool first = lanes_[0].ResumeWanted();
  bool second = lanes_[1].ResumeWanted();
  if (first || second) board_.WakeSource();
}

// A character now waits for a time the source's alarm may not be set for.
void Delivery::NudgeSource() {
  uint64_t due = DueNs();
  if (due == LNX_NEVER || due == nudgedNs_) return;
  nudgedNs_ = due;
  board_.DueChanged(due);
}

// Sleeps on the wake-up fd after announcing it in *flag, unless `more` finds work after the
// announcement. The fence orders the flag before the looks, as the wakers' fences order what
// they changed before their look at the flag: either this look sees the change, or the waker
// sees the flag and signals. Without both fences each side could miss the other's store.
// A second flag (also) makes either kind of waker wake it.
template <typename More>
void Delivery::SleepUnless(std::atomic<bool>* flag, std::atomic<bool>* also, More more) {
  auto announce = [&](bool v) {
    flag->store(v, std::memory_order_relaxed);
    if (also) also->store(v, std::memory_order_relaxed);
  };
  announce(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (stop_.load() || more()) {
    announce(false);
    return;
  }
  pollfd pf{wake_.Fd(), POLLIN, 0};
  poll(&pf, 1, -1);
  wake_.Drain();
  wakes_.fetch_add(1, std::memory_order_relaxed);
  announce(false);
}

// Under the CPU lock: something may be delivered (or has to be looked at) now.
bool Delivery::WorkNow() {
  Look look = LookAtLanes();
  bool untold = look.dueNs != LNX_NEVER && look.dueNs != nudgedNs_;
  bool behind = !order_.Empty() && board_.Room(1) > 0;
  return interruptWanted_.load() || look.index >= 0 || untold || behind ||
         board_.LineRequestPending();
}

void Delivery::Loop() {
  while (!stop_.load(std::memory_order_acquire)) {
    Hold done;
    {
      CpuGuard g(cpu_);
      done = DeliverRuns();
    }
    ResumeSources();
    NudgeSource();
    if (done == Hold::kDelivered || done == Hold::kHoldFull) continue;
    if (done == Hold::kRingFull) {
      // The main loop is not taking events (a menu or a dialog is open): the UARTs wait until
      // it has made room (RoomBack), however long that is; the characters wait in their
      // lanes. The other sinks do not wait: what a source queues goes to them with its round,
      // and when its try-lock failed this thread takes it (its Wake wakes it here too).
      bool others = sinkCount_ > 1;
      SleepUnless(&waitingForRoom_, others ? &sleeping_ : nullptr, [this, others] {
        CpuGuard g(cpu_);  // the ring's head is the handlers'
        return board_.Room(1) > 0 || interruptWanted_.load() || (others && WorkNow());
      });
      continue;
    }
    // Also awake for a character that waits for a time its source was not told of: queued
    // while this thread held the lock after its look (the source's try-lock failed), it
    // would wait for good, as nothing else moves the quiet port's watermark past it.
    SleepUnless(&sleeping_, nullptr, [this] {
      CpuGuard g(cpu_);
      return WorkNow();
    });
  }
  cpuNs_.store(LnxOwnCpuNs());
}
