#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/linux/linux_machine.h"
#include "platform/linux/linux_machine_internal.h"
#include "platform/linux/linux_port.h"

// The delivery thread: merges both ports' queues by time into the UARTs (see linux_machine.h).

namespace {

constexpr int kBatch = 256;            // characters per hold of the CPU lock
constexpr uint32_t kWakeEvery = 4096;  // a quarter of the ring
// A nap of the delivery thread when out of work: as long as the main loop's pause after a
// wake-up, so a line at full rate costs each thread some 500 wake-ups a second, not 2000.
constexpr long kIdleNapNs = 2000000;
// A port paused at its queue's bound is read again once this much room is back: a read's
// worth would have the reader stop and go for every read.
constexpr size_t kResumeRoom = 4 * LNX_READ_ROOM;

}  // namespace

// The port whose oldest character comes next in time, if it may be delivered now.
bool LinuxMachine::NextItem(int* index) {
  // Watermarks first: a character queued before a watermark was published is seen below.
  uint64_t w0 = ports_[0]->watermark.load(std::memory_order_acquire);
  uint64_t w1 = ports_[1]->watermark.load(std::memory_order_acquire);
  const CharItem* a = ports_[0]->queue->Front();
  const CharItem* b = ports_[1]->queue->Front();
  if (a && b) {
    // Equal times: COM2 first, as IRQ3 goes before IRQ4.
    *index = a->ns < b->ns ? 0 : 1;
    return true;
  }
  if (a && a->ns <= w1) {
    *index = 0;
    return true;
  }
  if (b && b->ns <= w0) {
    *index = 1;
    return true;
  }
  return false;
}

// No character can come that is earlier than this: the older of the two ports' next
// characters, or, for a port with none queued, the time it was last seen empty.
uint64_t LinuxMachine::DeliveredUpTo() {
  uint64_t limit = LNX_NEVER;
  for (auto& port : ports_) {
    uint64_t w = port->watermark.load(std::memory_order_acquire);
    const CharItem* front = port->queue->Front();
    limit = std::min(limit, front ? front->ns : w);
  }
  return limit;
}

// Stores the main loop asked for (StoreFromNow) once every character that came before
// them has gone into its UART.
void LinuxMachine::ApplyStores(uint64_t upToNs) {
  if (storesPending_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> g(storesMu_);
  size_t n = 0;
  while (n < stores_.size() && stores_[n].ns <= upToNs) {
    stores_[n].word->store(stores_[n].value, std::memory_order_relaxed);
    ++n;
  }
  stores_.erase(stores_.begin(), stores_.begin() + static_cast<std::ptrdiff_t>(n));
  storesPending_.store(static_cast<uint32_t>(stores_.size()), std::memory_order_release);
}

// The ring can take one more event. The handlers write head on this thread; tail is looked
// at only when the copy of it says full.
bool LinuxMachine::RingHasRoom() {
  if (!ringHead_) return true;
  uint16_t next = (ringHead_->load(std::memory_order_relaxed) + 1) & ringMask_;
  if (next != tailSeen_) return true;
  tailSeen_ = ringTail_->load(std::memory_order_acquire);
  return next != tailSeen_;
}

void LinuxMachine::OpenWindow(uint64_t ns) {
  windowNs_ = ns;
  tInWindow = this;
  PcBoard::Enable();  // takes every pending interrupt, on this thread
  PcBoard::Disable();
  tInWindow = nullptr;
}

LinuxMachine::Batch LinuxMachine::DeliverBatch() {
  int index;
  if (!dispatchWanted_.load() && !NextItem(&index)) return Batch::kNothing;
  uint64_t count = 0;
  bool full = false;
  {
    CpuGuard g(cpu_);
    if (dispatchWanted_.exchange(false)) {
      lastDeliveredNs_ = std::max(ClockNs(), lastDeliveredNs_);
      OpenWindow(lastDeliveredNs_);
    }
    for (int n = 0; n < kBatch && NextItem(&index); ++n) {
      // A character waits, stamped, until the ring can take what it makes.
      if (!RingHasRoom()) {
        full = true;
        break;
      }
      CharQueue& q = *ports_[index]->queue;
      CharItem item = *q.Front();
      ApplyStores(item.ns);
      q.Pop();
      lastDeliveredNs_ = std::max(item.ns, lastDeliveredNs_);
      Uart(index + 1).Receive(item.event, item.byte);
      OpenWindow(lastDeliveredNs_);
      ++count;
    }
  }
  delivered_.fetch_add(count, std::memory_order_relaxed);
  sinceWake_ += count + 1;
  ResumeReaders();
  return full ? Batch::kRingFull : Batch::kDelivered;
}

// A port the reader paused at its queue's bound is read again once there is room.
void LinuxMachine::ResumeReaders() {
  std::atomic_thread_fence(std::memory_order_seq_cst);  // pops before the look at paused
  for (auto& port : ports_) {
    LinuxPort& p = *port;
    if (p.paused.load(std::memory_order_relaxed) && p.queue->Room() >= kResumeRoom &&
        !p.resumeAsked.exchange(true))
      readerWake_.Signal();
  }
}

// The main loop hears of new events when the delivery thread runs out of work, or every few
// thousand events of a long backlog: draining the ring while the handlers fill it would make
// both sides fight over its indices for every event.
void LinuxMachine::WakeMainIfRingMoved() {
  if (sinceWake_ == 0) return;
  sinceWake_ = 0;
  uint16_t head = ringHead_ ? ringHead_->load(std::memory_order_acquire) : 0;
  if (!ringHead_ || head != wakeHead_) WakeMain(false);
  wakeHead_ = head;
}

// Sleeps on the wake-up fd after announcing it in *flag, unless `more` finds work after the
// announcement. The fence orders the flag before the looks, as the wakers' fences order what
// they changed before their look at the flag: either this look sees the change, or the waker
// sees the flag and signals. Without both fences each side could miss the other's store.
template <typename More>
void LinuxMachine::SleepUnless(std::atomic<bool>* flag, More more) {
  flag->store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (stop_.load() || more()) {
    flag->store(false, std::memory_order_relaxed);
    return;
  }
  pollfd pf{deliveryWake_.Fd(), POLLIN, 0};
  poll(&pf, 1, -1);
  deliveryWake_.Drain();
  deliveryWakes_.fetch_add(1, std::memory_order_relaxed);
  flag->store(false, std::memory_order_relaxed);
}

void LinuxMachine::DeliveryLoop() {
  bool napped = false;
  while (!stop_.load(std::memory_order_acquire)) {
    Batch done = DeliverBatch();
    if (done == Batch::kDelivered) {
      if (sinceWake_ >= kWakeEvery) WakeMainIfRingMoved();
      napped = false;
      continue;
    }
    WakeMainIfRingMoved();
    if (done == Batch::kRingFull) {
      // The main loop is not taking events (a menu or a dialog is open): wait until it has
      // made room (RoomInRing), however long that is. The characters wait in their queues.
      SleepUnless(&waitingForRoom_, [this] {
        CpuGuard g(cpu_);  // head is the handlers'
        return RingHasRoom() || dispatchWanted_.load();
      });
      continue;
    }
    ApplyStores(DeliveredUpTo());
    // Out of work: nap once before sleeping on the wake-up, so that a slow line's bytes are
    // taken a few at a time instead of costing the reader and this thread a wake-up each.
    // The bytes were stamped when read; only their way into the ring waits.
    if (!napped) {
      napped = true;
      timespec nap{0, kIdleNapNs};
      nanosleep(&nap, nullptr);
      continue;
    }
    napped = false;
    SleepUnless(&deliverySleeping_, [this] {
      int index;
      return dispatchWanted_.load() || NextItem(&index) ||
             storesPending_.load(std::memory_order_acquire) != 0;
    });
  }
  deliveryCpuNs_.store(LnxOwnCpuNs());
}
