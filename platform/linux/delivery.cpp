#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/linux/linux_machine.h"
#include "platform/linux/linux_machine_internal.h"
#include "platform/linux/linux_port.h"

namespace {

constexpr int kBatch = 256;            // characters per hold of the CPU lock
constexpr uint32_t kWakeEvery = 4096;  // a quarter of the ring
constexpr int kYieldSteps = 40;        // at most 2 ms for the consumer, in steps of 50 us
constexpr long kYieldStepNs = 50000;
// A nap of the delivery thread when out of work: as long as the main loop's pause after a
// wake-up, so a line at full rate costs each thread some 500 wake-ups a second, not 2000.
constexpr long kIdleNapNs = 2000000;

}  // namespace

// The delivery thread: merges both ports' queues by time into the UARTs (see linux_machine.h).

// The port whose oldest character comes next in time, if it may be delivered now.
bool LinuxMachine::NextItem(int* index) {
  // Watermarks first: a character queued before a watermark was published is seen below.
  uint64_t w0 = ports_[0]->watermark.load(std::memory_order_acquire);
  uint64_t w1 = ports_[1]->watermark.load(std::memory_order_acquire);
  const LineItem* a = ports_[0]->queue.Front();
  const LineItem* b = ports_[1]->queue.Front();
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

void LinuxMachine::OpenWindow(uint64_t ns) {
  windowNs_ = ns;
  tInWindow = this;
  PcBoard::Enable();  // takes every pending interrupt, on this thread
  PcBoard::Disable();
  tInWindow = nullptr;
}

bool LinuxMachine::DeliverBatch() {
  int index;
  if (!dispatchWanted_.load() && !NextItem(&index)) return false;
  uint64_t count = 0;
  {
    CpuGuard g(cpu_);
    if (dispatchWanted_.exchange(false)) {
      lastDeliveredNs_ = std::max(ClockNs(), lastDeliveredNs_);
      OpenWindow(lastDeliveredNs_);
    }
    for (int n = 0; n < kBatch && NextItem(&index); ++n) {
      LineQueue& q = ports_[index]->queue;
      LineItem item = *q.Front();
      q.Pop();
      lastDeliveredNs_ = std::max(item.ns, lastDeliveredNs_);
      Uart(index + 1).Receive(item.event, item.byte);
      OpenWindow(lastDeliveredNs_);
      ++count;
    }
  }
  delivered_.fetch_add(count, std::memory_order_relaxed);
  sinceWake_ += count + 1;
  YieldToConsumer();
  return true;
}

void LinuxMachine::YieldToConsumer() {
  if (!ringTail_) return;
  uint16_t tail = ringTail_->load(std::memory_order_acquire);
  // Draining: it took events since the last batch, or it waits for the lock to take one.
  bool draining = tail != tailSeen_ || cpu_.Waiters() > 0;
  tailSeen_ = tail;
  if (!draining) return;
  auto used = [&] {
    return (ringHead_->load(std::memory_order_acquire) -
            ringTail_->load(std::memory_order_acquire)) &
           ringMask_;
  };
  if (used() <= ringMask_ / 2) return;
  WakeMainIfRingMoved();
  for (int i = 0; i < kYieldSteps && used() > ringMask_ / 4; ++i) {
    timespec pause{0, kYieldStepNs};
    nanosleep(&pause, nullptr);
    uint16_t now = ringTail_->load(std::memory_order_acquire);
    if (now == tail) break;  // it stopped draining
    tail = now;
  }
  tailSeen_ = ringTail_->load(std::memory_order_acquire);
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

void LinuxMachine::DeliveryLoop() {
  bool napped = false;
  while (!stop_.load(std::memory_order_acquire)) {
    if (DeliverBatch()) {
      if (sinceWake_ >= kWakeEvery) WakeMainIfRingMoved();
      napped = false;
      continue;
    }
    WakeMainIfRingMoved();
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
    // Announce the sleep, then look once more. The fence orders the flag before the looks,
    // as WakeDelivery's orders what was queued before its look at the flag: either this look
    // sees the new work, or the waker sees the flag and signals. Without both fences each
    // side could miss the other's store.
    deliverySleeping_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int index;
    if (stop_.load() || dispatchWanted_.load() || NextItem(&index)) {
      deliverySleeping_.store(false);
      continue;
    }
    pollfd pf{deliveryWake_.Fd(), POLLIN, 0};
    poll(&pf, 1, -1);
    deliveryWake_.Drain();
    deliveryWakes_.fetch_add(1, std::memory_order_relaxed);
    deliverySleeping_.store(false);
  }
  deliveryCpuNs_.store(LnxOwnCpuNs());
}
