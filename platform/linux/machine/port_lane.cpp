#include "platform/linux/machine/port_lane.h"

bool PortLane::MayRead() {
  if (queue_->Room() >= LNX_READ_ROOM) {
    if (paused_.load(std::memory_order_relaxed)) {
      paused_.store(false, std::memory_order_relaxed);
      resumeAsked_.store(false, std::memory_order_relaxed);
    }
    return true;
  }
  // Announce the pause, then look again: the consumer pops, fences and then looks at the
  // flag (ResumeWanted), so one of the two sees the other.
  paused_.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (queue_->Room() >= LNX_READ_ROOM) {
    paused_.store(false, std::memory_order_relaxed);
    resumeAsked_.store(false, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void PortLane::Publish() {
  shown_.bytesRead.store(produced_.bytesRead, std::memory_order_relaxed);
  shown_.reads.store(produced_.reads, std::memory_order_relaxed);
  shown_.charsQueued.store(produced_.charsQueued, std::memory_order_relaxed);
  shown_.queueDropped.store(produced_.queueDropped, std::memory_order_relaxed);
  shown_.lineErrors.store(produced_.lineErrors, std::memory_order_relaxed);
  shown_.overruns.store(produced_.overruns, std::memory_order_relaxed);
}

void PortLane::FillStatus(LinuxPortStatus* s) const {
  s->bytesRead = shown_.bytesRead.load(std::memory_order_relaxed);
  s->reads = shown_.reads.load(std::memory_order_relaxed);
  s->charsQueued = shown_.charsQueued.load(std::memory_order_relaxed);
  s->queueDropped = shown_.queueDropped.load(std::memory_order_relaxed);
  s->lineErrors = shown_.lineErrors.load(std::memory_order_relaxed);
  s->overruns = shown_.overruns.load(std::memory_order_relaxed);
  s->storeDropped = storeDropped_.load(std::memory_order_relaxed);
  s->queued = queue_->Size();
  s->paused = paused_.load(std::memory_order_relaxed);
  s->queueBytes = queue_->BytesHeld();
}
