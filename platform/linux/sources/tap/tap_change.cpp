#include "platform/linux/sources/tap/tap_change.h"

namespace {

bool SameLine(const TapAppLine& a, const TapAppLine& b) {
  return a.baud == b.baud && a.twoStopBits == b.twoStopBits;
}

}  // namespace

void TapLineChange::Full() {
  if (state_ == State::Flowing) state_ = State::BackedUp;
}

void TapLineChange::LinkEmpty() {
  if (state_ == State::TakingLink) {
    state_ = State::Draining;
    after_ = State::Flowing;  // what came before the change is all taken
  } else if (state_ == State::BackedUp) {
    state_ = State::Flowing;
  }
}

void TapLineChange::ReadEnds() {
  if (state_ != State::TakingLink) return;
  state_ = State::Draining;  // the rest of the link goes after the change
  after_ = State::BackedUp;
}

bool TapLineChange::Seen(TapAppLine line, bool announced) {
  if (line.baud == 0 && set_) line.baud = line_.baud;
  if (!Steady()) {
    pending_ = line;
    return true;
  }
  if (set_ && SameLine(line, line_)) return false;
  pending_ = line;
  checkNs_ = 0;
  after_ = state_;
  state_ = announced && state_ == State::BackedUp ? State::TakingLink : State::Draining;
  return true;
}

bool TapLineChange::Sent(TapDrain d, uint64_t nowNs) {
  if (d.outq > 0)
    queueEmptyNs_ = 0;
  else if (queueEmptyNs_ == 0)
    queueEmptyNs_ = nowNs;
  d.fifoWaitedNs = queueEmptyNs_ != 0 ? nowNs - queueEmptyNs_ : 0;
  uint64_t wait = TapSwitchWaitNs(d);
  if (wait != 0) checkNs_ = nowNs + wait;
  return wait == 0;
}

TapAppLine TapLineChange::Apply() {
  set_ = true;
  line_ = pending_;
  state_ = after_;
  checkNs_ = 0;
  queueEmptyNs_ = 0;
  return line_;
}
