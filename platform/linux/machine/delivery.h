// Delivery: both ports' lanes merged by time into the sinks (delivery_sink.h). A character
// goes when the other port has nothing earlier queued and can get nothing earlier (its
// watermark has passed). It goes in batches of both ports in time order, into the UARTs
// through the batch receive path (PcBoard::ReceiveMixed: each stretch of one port a run), and
// to every other sink in runs of one port. Two chunks read in one round often alternate
// character by character; a batch of both keeps that from costing a run per character.
//
// The UARTs take a character only when the receive ring can take what it makes; the other
// sinks (the journal) never wait for the ring. While the ring has room, every sink gets each
// batch at once. Once it is full (a menu or a dialog is open), the others go on getting every
// character whose order is known, at the lanes' lead, and the order they got them in is kept
// (merge_order.h); the UARTs' position in the lanes stays behind and follows in the same
// order once the ring has room. Without other sinks nothing goes on: the characters wait,
// stamped, in their lanes, and a lane at its bound pauses its port, so the kernel holds the
// rest. With them, a port is paused only for characters whose order is not known yet; of
// those that wait for the UARTs alone, the oldest are dropped for the UARTs near the bound
// (the store's loss, counted per port and told to the others, which mark it at its place),
// and the port goes on being read. At the end (DeliverRest) everything queued goes to every
// sink; what the UARTs cannot take then is told as left out. A modem line change
// (LineEvent::Modem) goes the same way in its place; it takes no slot of the ring, is no
// event the store loses, and one dropped for the UARTs still goes into its UART's MSR.
//
// Who delivers: a source, after each round, delivers what it has just queued when the CPU lock
// is free (FromSource, a try-lock). The delivery thread takes over when it is not (the main
// thread holds it), when the ring is full (it waits until the main loop has made room), when a
// backlog is longer than one hold of the lock (a source goes back to reading), for an
// interrupt the main thread made pending, for a line change a source asked for, and for the
// stores the main loop asked to happen in order (StoreFromNow: stop mode). Delivered times
// never run backwards across both ports, for the UARTs and for the others. Delivery does not
// know which source fills the lanes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/linux/machine/cpu_lock.h"
#include "platform/linux/machine/delivery_sink.h"
#include "platform/linux/machine/event_fd.h"
#include "platform/linux/machine/merge_order.h"
#include "platform/linux/machine/ordered_stores.h"
#include "platform/linux/machine/port_lane.h"
#include "platform/linux/machine/thread_start.h"

class Delivery {
 public:
  static constexpr int MAX_SINKS = 4;

  Delivery(CpuLock& cpu, PortLane (&lanes)[2], DeliveryBoard& board);
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Its wake-up fd, and the memory of the merge order where there are other sinks: 0 or an
  // errno value. After the sinks are added and before any source runs (a source delivers
  // from its own thread as soon as it starts), before Start.
  int Open();
  // A sink besides the UARTs, before Start. False when there are too many.
  bool AddSink(DeliverySink* sink);
  // The delivery thread: 0 or the errno of its start.
  int Start(LnxThreadStarter& starter);
  // Stops and joins the thread; what it delivered stays counted.
  void Stop();

  // A source's thread after a round: delivers now when the CPU lock is free, else (and for a
  // long backlog) the delivery thread does.
  void FromSource();
  // Any thread: the delivery thread looks again (something was queued or flagged).
  void Wake();
  // Main thread, CPU lock held: an access made an interrupt pending.
  void InterruptPending();
  // The main loop freed room in the ring: a delivery that waits for it goes on. The caller's
  // advance of the ring's tail must be ordered before this call by a full fence.
  bool WaitingForRoom() const { return waitingForRoom_.load(std::memory_order_relaxed); }
  void RoomBack();
  // Main thread: word gets value once every character that came before ns has gone into its
  // UART. The caller wakes the source as well, so that quiet ports' watermarks pass ns.
  void StoreFromNow(uint64_t ns, std::atomic<uint16_t>* word, uint16_t value);
  // The machine stops: every store waiting is made now.
  void ApplyAllStores() { stores_.ApplyAll(); }
  // After Stop, the sources stopped and every lane's watermark at the end: everything queued
  // goes to every sink; what the ring cannot take is left out for the UARTs and told to the
  // others.
  void DeliverRest();

  // The first time a queued character waits for (its stamp ahead of the other port's
  // watermark), LNX_NEVER for none. Written by whoever delivers.
  uint64_t DueNs() const { return dueNs_.load(std::memory_order_relaxed); }
  uint64_t Delivered() const { return delivered_.load(std::memory_order_relaxed); }
  uint64_t Wakes() const { return wakes_.load(std::memory_order_relaxed); }
  uint64_t CpuNs() { return thread_.joinable() ? LnxThreadCpuNs(thread_) : cpuNs_.load(); }

 private:
  // What one hold of the CPU lock did: nothing to deliver, all that could go went, the ring
  // is full, or one hold's worth went and more may follow.
  enum class Hold { kNothing, kDelivered, kRingFull, kHoldFull };
  // What one look at both lanes found: the port whose oldest character may go next (-1:
  // none may now), each lane's watermark and front, and the first time a front that may not
  // go yet waits for (its stamp ahead of the other port's watermark).
  struct Look {
    int index = -1;
    uint64_t watermark[2] = {LNX_NEVER, LNX_NEVER};
    const CharItem* front[2] = {nullptr, nullptr};
    uint64_t dueNs = LNX_NEVER;
  };
  Hold DeliverRuns();
  Hold Together(size_t* total, size_t* uarts);
  Hold Apart(size_t* total, size_t* uarts);
  size_t TakeMerged(const Look& look, size_t most, PortChar* out);
  size_t TakeLead(const Look& look, size_t most, PortChar* out);
  size_t TakeBehind(size_t most, PortChar* out);
  void DropForStore(bool all);
  void ToOtherSinks(const PortChar* events, size_t n);
  Look LookAtLanes();
  uint64_t DeliveredUpTo();
  uint64_t LeadUpTo();
  bool WorkNow();
  void ResumeSources();
  void NudgeSource();
  void Loop();
  template <typename More>
  void SleepUnless(std::atomic<bool>* flag, std::atomic<bool>* also, More more);

  CpuLock& cpu_;
  PortLane (&lanes_)[2];
  DeliveryBoard& board_;
  DeliverySink* sinks_[MAX_SINKS] = {};  // sinks_[0] is the board
  int sinkCount_ = 1;
  OrderedStores stores_;
  // Under the CPU lock: the order the other sinks got what the UARTs have not yet, and the
  // last times delivered, to the UARTs and to the others.
  MergeOrder order_;
  uint64_t lastDeliveredNs_ = 0;
  uint64_t lastLeadNs_ = 0;
  uint64_t dueSeen_ = LNX_NEVER;   // the look's due time in this hold
  uint64_t nudgedNs_ = LNX_NEVER;  // delivery thread only
  EventFd wake_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> delivered_{0}, wakes_{0}, cpuNs_{0};
  alignas(64) std::atomic<uint64_t> dueNs_{LNX_NEVER};
  alignas(64) std::atomic<bool> interruptWanted_{false};
  alignas(64) std::atomic<bool> sleeping_{false};
  alignas(64) std::atomic<bool> waitingForRoom_{false};
};
