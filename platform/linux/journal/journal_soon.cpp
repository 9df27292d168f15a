#include "platform/linux/journal/journal_soon.h"

#include <algorithm>

void JnlSoon::Settled() {
  asked_ = false;
  retryStepNs_ = FIRST_RETRY_NS;
  lookAtNs_ = 0;
}

JnlSoonPlan JnlSoon::Next(const JnlSoonFacts& f) {
  JnlSoonPlan p;
  // The same oldest message open, and the clock past the need seen before, which has moved on.
  bool goesOn = f.cutNs != JNL_SOON_NONE && f.cutNs == cutSeenNs_ && needSeenNs_ != JNL_SOON_NONE &&
                f.nowNs >= needSeenNs_ && f.needNs > needSeenNs_;
  needSeenNs_ = f.needNs;
  cutSeenNs_ = f.cutNs;
  if (f.needNs == JNL_SOON_NONE || f.throughNs >= f.needNs || f.needNs > f.nowNs) {
    // Nothing waits, or not yet by the clock: the timer is for need (or the cut).
    Settled();
    uint64_t wake = f.needNs;
    if (goesOn && f.needNs != JNL_SOON_NONE) {
      stepNs_ = stepNs_ ? std::min(2 * stepNs_, LAST_STEP_NS) : FIRST_STEP_NS;
      wake = std::max(wake, f.nowNs + stepNs_);
    } else {
      stepNs_ = 0;
    }
    p.wakeNs = std::min(wake, f.cutNs);
    p.hearItems = f.needNs == JNL_SOON_NONE && f.cutNs == JNL_SOON_NONE;
    return p;
  }
  stepNs_ = 0;
  // The clock is past need and delivery is not.
  if (asked_ && f.throughNs > askedThroughNs_) {
    // The answer, short of need: the ports are that far behind the clock.
    asked_ = false;
    retryStepNs_ = FIRST_RETRY_NS;
    lookAtNs_ = f.nowNs + (f.needNs - f.throughNs);
  } else if (asked_ && f.nowNs >= retryNs_) {
    asked_ = false;  // no answer: asked again, a while later each time
    retryStepNs_ = std::min(2 * retryStepNs_, LAST_RETRY_NS);
  }
  if (!asked_ && f.nowNs >= lookAtNs_) {
    p.look = true;
    asked_ = true;
    askedThroughNs_ = f.throughNs;
    retryNs_ = f.nowNs + retryStepNs_;
  }
  p.wakeNs = std::min(asked_ ? retryNs_ : lookAtNs_, f.cutNs);
  return p;
}
