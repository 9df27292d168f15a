// JnlSoon: when the writer of a stream looks again, so that a message is in the stream as soon
// as its frame gap has run out, and never sooner than delivery says it has. Pure: the writer
// gives the times, the plan says what to do.
//
// Principles of operation:
// - A message ends only when delivery is through past its last byte and the gap, never by the
//   clock: a byte of the same message may still wait in a device or a lane, and it must not
//   begin a packet of its own. A line gone quiet is not read, so nothing moves that time on:
//   once the clock has passed the time the writer waits for (need), it asks the machine to
//   look at its ports, whose quiet ones are then empty up to that moment, and to tell it of
//   the Through that follows.
// - An answer short of need (a driver that holds bytes back keeps its port's watermark behind
//   the clock) says how far behind the ports are: the next look comes once that much more time
//   has passed. No answer (a port paused at its bound is not looked at) is asked again after
//   5 ms, doubling to 100 ms; the writer's clock rule ends what still hangs then.
// - Until need the timer is set for need, or for the cut of the oldest open message (a message
//   that goes on and on is cut by its age), whichever is first. With nothing open and nothing
//   waiting there is no timer of the writer's own: the next item queued sets it (hearItems).
// - A message that goes on past the need seen before (its bytes keep coming) is looked at
//   less and less often, 2 ms after the last look, then 4, then every 8 ms: a long message
//   or a flood costs a wake-up per 8 ms at most, not one per frame gap, and its end (or that
//   of a message beside it) is seen at most that much later.
#pragma once

#include <cstdint>

constexpr uint64_t JNL_SOON_NONE = UINT64_MAX;

// What the writer knows after taking what was queued, in machine ns.
struct JnlSoonFacts {
  uint64_t nowNs = 0;
  uint64_t throughNs = 0;           // delivery is through up to here
  uint64_t needNs = JNL_SOON_NONE;  // the least Through that ends an open message (or places a
                                    // mark waiting for its time)
  uint64_t cutNs = JNL_SOON_NONE;   // when the oldest open message is cut by its age
};

struct JnlSoonPlan {
  bool look = false;                // ask the machine to look at its ports, and hear its Through
  uint64_t wakeNs = JNL_SOON_NONE;  // the timer
  bool hearItems = false;           // the next item queued sets the timer (a gap later)
  bool operator==(const JnlSoonPlan&) const = default;
};

class JnlSoon {
 public:
  static constexpr uint64_t FIRST_RETRY_NS = 5000000;
  static constexpr uint64_t LAST_RETRY_NS = 100000000;
  static constexpr uint64_t FIRST_STEP_NS = 2000000;
  static constexpr uint64_t LAST_STEP_NS = 8000000;

  JnlSoonPlan Next(const JnlSoonFacts& f);

 private:
  void Settled();

  bool asked_ = false;           // a look is out, its answer not seen
  uint64_t askedThroughNs_ = 0;  // Through when it was asked: a later one is its answer
  uint64_t retryNs_ = 0;         // no answer by then: ask again
  uint64_t retryStepNs_ = FIRST_RETRY_NS;
  uint64_t lookAtNs_ = 0;  // the next look (after an answer short of need)
  // The message going on: the need and the cut seen at the last plan, and the step between
  // looks at it (0: none goes on).
  uint64_t needSeenNs_ = JNL_SOON_NONE, cutSeenNs_ = JNL_SOON_NONE;
  uint64_t stepNs_ = 0;
};
