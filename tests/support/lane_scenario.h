// Lane scenarios for comparing delivery's run paths with their references: reads queued into
// both ports' lanes and takes of both lanes in delivery order, decoded from bytes, run once
// with one Push per character and the merge one character at a time (the references), once
// with PushRun and the merge by runs. Both must leave the same: the characters taken, in
// order and with their delivered times, the lanes' counts and fills. Reads may be long enough
// to cross the queues' blocks, and the lanes' bounds small enough to refuse. Used by the
// differential test and the fuzz target; no test framework here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/machine/lane_merge.h"
#include "platform/linux/machine/port_lane.h"

enum class LanePath { Each, Runs };

struct LaneOp {
  enum Kind { Read, Take } kind = Read;
  int port = 0;  // Read: 0 COM1, 1 COM2
  std::vector<uint64_t> ns;
  std::vector<uint16_t> eb;  // event << 8 | byte
  size_t most = 0;           // Take
  uint64_t watermark[2] = {0, 0};
};

struct LaneOutcome {
  std::vector<PortChar> taken;
  uint64_t lastNs = 0;
  uint64_t queued[2] = {0, 0}, dropped[2] = {0, 0}, room[2] = {0, 0};
};

inline std::string LaneDiff(const LaneOutcome& a, const LaneOutcome& b) {
  for (size_t i = 0; i < a.taken.size() && i < b.taken.size(); ++i) {
    const PortChar &x = a.taken[i], &y = b.taken[i];
    if (x.ns != y.ns || x.event != y.event || x.byte != y.byte || x.com != y.com)
      return "taken[" + std::to_string(i) + "]: COM" + std::to_string(x.com) + " at " +
             std::to_string(x.ns) + " vs COM" + std::to_string(y.com) + " at " +
             std::to_string(y.ns);
  }
  if (a.taken.size() != b.taken.size())
    return "taken " + std::to_string(a.taken.size()) + " vs " + std::to_string(b.taken.size());
  if (a.lastNs != b.lastNs) return "last time";
  for (int p = 0; p < 2; ++p)
    if (a.queued[p] != b.queued[p] || a.dropped[p] != b.dropped[p] || a.room[p] != b.room[p])
      return "counts of COM" + std::to_string(p + 1);
  return "";
}

inline LaneOutcome LaneRunScenario(const std::vector<LaneOp>& ops, size_t bound, LanePath path) {
  PortLane lanes[2];
  for (PortLane& lane : lanes) lane.SetBound(bound);
  LaneOutcome o;
  std::vector<PortChar> out;
  for (const LaneOp& op : ops) {
    PortLane& lane = lanes[op.port];
    if (op.kind == LaneOp::Read) {
      if (path == LanePath::Runs) {
        lane.PushRun(op.ns.data(), op.eb.data(), op.ns.size());
        continue;
      }
      for (size_t i = 0; i < op.ns.size(); ++i)
        lane.Push(op.ns[i], static_cast<LineEvent>(op.eb[i] >> 8),
                  static_cast<uint8_t>(op.eb[i] & 0xFF));
      continue;
    }
    out.resize(op.most);
    size_t n = path == LanePath::Runs
                   ? LnxMergeRuns(lanes, op.watermark, op.most, &o.lastNs, out.data())
                   : LnxMergeEach(lanes, op.watermark, op.most, &o.lastNs, out.data());
    o.taken.insert(o.taken.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
  }
  for (int p = 0; p < 2; ++p) {
    o.queued[p] = lanes[p].Produced().charsQueued;
    o.dropped[p] = lanes[p].Produced().queueDropped;
    o.room[p] = lanes[p].Room();
  }
  return o;
}

// Operations from bytes (the fuzz input; random bytes in the test). Each port's times go up by
// a character time, by nothing (a burst stamped alike), or by a few nanoseconds, so that the
// ports' characters weave, tie and take turns; now and then a read is long enough to cross a
// block. A take's watermarks lie around the ports' last times.
class LaneOpDecoder {
 public:
  LaneOpDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  std::vector<LaneOp> Decode() {
    std::vector<LaneOp> ops;
    while (p_ < end_) ops.push_back(Next());
    return ops;
  }

 private:
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }

  LaneOp Next() {
    uint8_t b = Byte();
    LaneOp op;
    if (b & 1) {
      op.kind = LaneOp::Take;
      static constexpr size_t kMost[4] = {1, 7, 256, 4096};
      op.most = kMost[b >> 1 & 3];
      for (int p = 0; p < 2; ++p) {
        uint8_t w = Byte();
        // Behind the last time, at it, or past it (a quiet port: no earlier character comes).
        uint64_t back = (w & 0x3F) * 40000ull;
        op.watermark[p] = w & 0x80   ? LNX_NEVER
                          : w & 0x40 ? last_[p] + back
                                     : (last_[p] > back ? last_[p] - back : 0);
      }
      return op;
    }
    op.port = b >> 1 & 1;
    size_t n = 1 + (b >> 2 == 63 ? 70000u + Byte() * 16u : Byte() % 48u);
    uint8_t pattern = Byte();
    for (size_t i = 0; i < n; ++i) {
      uint8_t kind = i < 64 ? Byte() : static_cast<uint8_t>(i * 37 + pattern);
      static constexpr uint64_t kSteps[4] = {86805, 0, 3, 43402};
      last_[op.port] += kSteps[(kind >> 4 ^ pattern) & 3];
      static constexpr LineEvent kEvents[8] = {
          LineEvent::Data,    LineEvent::Data,   LineEvent::Data,    LineEvent::Break,
          LineEvent::Framing, LineEvent::Parity, LineEvent::Overrun, LineEvent::Modem};
      LineEvent e = kEvents[kind & 7];
      op.ns.push_back(last_[op.port]);
      op.eb.push_back(static_cast<uint16_t>(static_cast<unsigned>(e) << 8 | (kind * 13 & 0xFF)));
    }
    return op;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t last_[2] = {1000000000, 1000000000};
};
