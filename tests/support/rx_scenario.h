// Receive scenarios for comparing the batch receive path with one interrupt per character:
// a sequence of operations (runs of line events, stop mode, the consumer taking events or
// lagging behind, register writes and reads, vectors replaced, the interrupt flag, ring
// resets) decoded from bytes, run on a fresh simulated PC with the handlers installed, once
// per path, and everything the two leave: ring, drops, UARTs, interrupt controller, timer,
// clock, and a trace of what was seen on the way. Used by the differential test and the fuzz
// target; no test framework here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture/ring.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/pc/clock.h"
#include "platform/sim/sim_machine.h"

enum class RxOpKind {
  Run,
  Mixed,
  StopMode,
  Take,
  Backlog,
  Out,
  In,
  Vector,
  Disable,
  Enable,
  Reset,
  Reinstall
};

struct RxOp {
  RxOp(RxOpKind kind, int com = 1, std::vector<LineChar> run = {}, uint16_t port = 0,
       uint8_t value = 0)
      : kind(kind), com(com), run(std::move(run)), port(port), value(value) {}
  RxOpKind kind;
  int com;                      // Run
  std::vector<LineChar> run;    // Run
  std::vector<PortChar> mixed;  // Mixed: both ports' characters in order
  uint16_t port;                // Out, In; the vector number for Vector
  uint8_t value;                // Out, StopMode; a count for Take and Backlog; RxHandlerChoice
};

enum class RxPath { Each, Batch };

// Everything both paths must leave alike.
struct RxOutcome {
  std::vector<uint16_t> flags, timer;
  std::vector<uint8_t> data;
  uint16_t head, tail, tailSeen, headSeen, stopMode;
  uint32_t lastTicks;
  std::array<uint32_t, 2> dropped;
  std::array<Uart8250::Registers, 2> uart;
  uint8_t irr, isr, imr, lines;
  Pit8254::ReadState pit;
  bool interruptsEnabled;
  uint64_t ns;
  std::vector<uint32_t> trace;
  bool operator==(const RxOutcome&) const = default;
};

// Vector choices for RxOpKind::Vector.
inline SerVector RxHandlerChoice(uint8_t value) {
  static constexpr SerVector kChoices[3] = {nullptr, SerRxHandlerCom1, SerRxHandlerCom2};
  return kChoices[value % 3];
}

inline void RxApply(SimMachine& sim, const RxOp& op, RxPath path, int* batchRuns,
                    std::vector<uint32_t>& trace) {
  switch (op.kind) {
    case RxOpKind::Run:
      if (path == RxPath::Each)
        sim.DeliverRunEach(op.com, op.run);
      else if (sim.DeliverRun(op.com, op.run))
        ++*batchRuns;
      break;
    case RxOpKind::Mixed:
      if (path == RxPath::Each) {
        for (const PortChar& c : op.mixed) {
          LineChar one{c.ns, c.event, c.byte};
          sim.DeliverRunEach(c.com, {&one, 1});
        }
      } else if (sim.DeliverMixed(op.mixed)) {
        ++*batchRuns;
      }
      break;
    case RxOpKind::StopMode:
      capRing.stopMode = op.value;
      break;
    case RxOpKind::Take:
      for (int k = 0; k < op.value && !CapRingIsEmpty(); ++k) {
        uint8_t data;
        uint16_t flags, timer;
        CapRingPeek(&data, &flags, &timer);
        CapRingAdvance();
        trace.insert(trace.end(), {data, flags, timer});
      }
      break;
    case RxOpKind::Backlog: {  // the consumer far behind: as if filled to op.value free slots
      uint16_t tail = capRing.tail;
      if (((tail - capRing.head - 1) & CAP_RING_MASK) > op.value) {
        capRing.head = static_cast<uint16_t>((tail - 1 - op.value) & CAP_RING_MASK);
        capRing.tailSeen = tail;  // the producer looked at tail when it filled up
      }
      break;
    }
    case RxOpKind::Out:
      SerHwOut(op.port, op.value);
      break;
    case RxOpKind::In:
      trace.push_back(SerHwIn(op.port));
      break;
    case RxOpKind::Vector:
      SerHwSetVector(op.port, RxHandlerChoice(op.value));
      break;
    case RxOpKind::Disable:
      SerHwDisable();
      break;
    case RxOpKind::Enable:
      SerHwEnable();
      break;
    case RxOpKind::Reset:
      CapRingReset();
      break;
    case RxOpKind::Reinstall:
      SerRemoveHandlers();
      SerInstallHandlers();
      break;
  }
  trace.insert(trace.end(), {capRing.head.load(), capRing.lastTicks, capRing.dropped[0].load(),
                             capRing.dropped[1].load()});
}

// Runs the operations on a fresh simulated PC, started as the program starts, along one path.
// *batchRuns counts the runs the batch path took.
inline RxOutcome RxRunScenario(const std::vector<RxOp>& ops, RxPath path, int* batchRuns) {
  SimMachine sim;
  sim.logWrites = false;
  CfgReset();
  CapRingInit();
  HwInstall(&sim);
  SerSaveUarts();
  SerInstallHandlers();
  SerProgramUarts();
  RxOutcome o;
  *batchRuns = 0;
  for (const RxOp& op : ops) RxApply(sim, op, path, batchRuns, o.trace);
  o.flags.assign(capRing.flags, capRing.flags + CAP_RING_SIZE);
  o.timer.assign(capRing.timer, capRing.timer + CAP_RING_SIZE);
  o.data.assign(capRing.data, capRing.data + CAP_RING_SIZE);
  o.head = capRing.head;
  o.tail = capRing.tail;
  o.tailSeen = capRing.tailSeen;
  o.headSeen = capRing.headSeen;
  o.stopMode = capRing.stopMode;
  o.lastTicks = capRing.lastTicks;
  o.dropped = {capRing.dropped[0].load(), capRing.dropped[1].load()};
  o.uart = {sim.Uart(1).State(), sim.Uart(2).State()};
  o.irr = sim.Pic().irr;
  o.isr = sim.Pic().isr;
  o.imr = sim.Pic().imr;
  o.lines = sim.Pic().Lines();
  o.pit = sim.Pit().State();
  o.interruptsEnabled = sim.InterruptsEnabled();
  o.ns = static_cast<PcBoard&>(sim).NowNs();
  HwInstall(nullptr);
  return o;
}

// The first difference between two outcomes, "" when there is none.
inline std::string RxDiff(const RxOutcome& a, const RxOutcome& b) {
  auto slots = [](const char* name, const auto& x, const auto& y) -> std::string {
    if (x == y) return "";  // one memcmp; the search below only when they differ
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (x[i] != y[i])
        return std::string(name) + "[" + std::to_string(i) + "] " + std::to_string(x[i]) + " vs " +
               std::to_string(y[i]);
    return std::string(name) + " length";
  };
  std::string d = slots("flags", a.flags, b.flags);
  if (d.empty()) d = slots("timer", a.timer, b.timer);
  if (d.empty()) d = slots("data", a.data, b.data);
  if (d.empty()) d = slots("trace", a.trace, b.trace);
  if (!d.empty()) return d;
  struct Field {
    const char* name;
    bool same;
  } fields[] = {
      {"head", a.head == b.head},
      {"tail", a.tail == b.tail},
      {"tailSeen", a.tailSeen == b.tailSeen},
      {"headSeen", a.headSeen == b.headSeen},
      {"stopMode", a.stopMode == b.stopMode},
      {"lastTicks", a.lastTicks == b.lastTicks},
      {"dropped", a.dropped == b.dropped},
      {"COM1 registers", a.uart[0] == b.uart[0]},
      {"COM2 registers", a.uart[1] == b.uart[1]},
      {"PIC", a.irr == b.irr && a.isr == b.isr && a.imr == b.imr && a.lines == b.lines},
      {"timer read state", a.pit == b.pit},
      {"interrupt flag", a.interruptsEnabled == b.interruptsEnabled},
      {"clock", a.ns == b.ns},
  };
  for (const Field& f : fields)
    if (!f.same) return f.name;
  return "";
}

// Operations from bytes (the fuzz input; random bytes in the test). Character times move on
// by a character time, by a few microseconds, to just before or after a half period's edge of
// the timer, or by minutes (tick deltas past 16384); runs are long enough to span the board's
// chunks; the consumer lags to a few free slots.
class RxOpDecoder {
 public:
  RxOpDecoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  std::vector<RxOp> Decode() {
    std::vector<RxOp> ops;
    while (p_ < end_) ops.push_back(Next());
    return ops;
  }

 private:
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint8_t Peek() const { return p_ < end_ ? *p_ : 0; }

  LineChar Char() {
    uint8_t kind = Byte(), byte = Byte(), step = Byte();
    static constexpr LineEvent kEvents[8] = {
        LineEvent::Data,  LineEvent::Data,    LineEvent::Data,   LineEvent::Modem,
        LineEvent::Break, LineEvent::Framing, LineEvent::Parity, LineEvent::Overrun};
    switch (step & 3) {
      case 0:
        ns_ += 86805;  // a character at 115200 Bd
        break;
      case 1:
        ns_ += (step >> 2) * 137u;
        break;
      case 2: {  // -2 .. +5 clocks around the next half period's start
        uint64_t edge = (PitClocks(ns_) / 32768 + 1) * 32768;
        ns_ = SimMachine::NsOfClocks(edge + (step >> 2) % 8 - 2) + (step >> 5);
        break;
      }
      case 3:
        ns_ += (step >> 2) * 30000000000ull;  // up to 31 minutes
        break;
    }
    LineEvent e = kEvents[kind & 7];
    return {ns_, e, e == LineEvent::Break ? uint8_t{0} : byte};
  }

  RxOp Next() {
    uint8_t b = Byte();
    RxOp op(RxOpKind::Run);
    switch (b % 16) {
      default: {  // 0..5: a run
        op.com = 1 + (b >> 4 & 1);
        size_t n = 1 + (b >> 5 == 7 ? Byte() : Byte() % 24);
        for (size_t i = 0; i < n && p_ < end_; ++i) op.run.push_back(Char());
        break;
      }
      case 6:
        op = {RxOpKind::StopMode, 1, {}, 0, static_cast<uint8_t>(b >> 4 & 1)};
        break;
      case 7:
        op = {RxOpKind::Take, 1, {}, 0, Byte()};
        break;
      case 8:
        op = {RxOpKind::Backlog, 1, {}, 0, static_cast<uint8_t>(b >> 4)};
        break;
      case 9:
      case 10: {
        struct Target {
          uint16_t port;
          uint8_t values[4];
        };
        static constexpr Target kTargets[8] = {
            {SER_COM1_BASE + 1, {0x05, 0x01, 0x07, 0x00}},  // IER
            {SER_COM2_BASE + 1, {0x05, 0x04, 0x0F, 0x00}},  // IER
            {SER_COM1_BASE + 4, {0x0B, 0x03, 0x08, 0x00}},  // MCR: OUT2 on and off
            {SER_COM2_BASE + 4, {0x0B, 0x03, 0x0A, 0x01}},  // MCR
            {SER_COM1_BASE + 3, {0x83, 0x03, 0x9B, 0x1B}},  // LCR: DLAB on and off
            {SER_COM2_BASE + 3, {0x83, 0x03, 0x87, 0x07}},  // LCR
            {0x21, {0xA0, 0xB0, 0xA8, 0xB8}},               // PIC mask: IRQ3 / IRQ4
            {0x43, {0xC2, 0x00, 0xE2, 0xD2}},               // timer latches
        };
        uint8_t v = Byte();
        const Target& t = kTargets[v & 7];
        op = {RxOpKind::Out, 1, {}, t.port, t.values[v >> 3 & 3]};
        if (b % 16 == 10) {  // a register read back instead
          static constexpr uint16_t kReads[6] = {
              0x40, SER_COM1_BASE + 0, SER_COM1_BASE + 5, SER_COM2_BASE + 2, SER_COM2_BASE + 0,
              0x20};
          op = {RxOpKind::In, 1, {}, kReads[v % 6], 0};
        }
        break;
      }
      case 11:
        op = {RxOpKind::Vector,
              1,
              {},
              static_cast<uint16_t>(b & 0x10 ? SER_COM2_VECTOR : SER_COM1_VECTOR),
              static_cast<uint8_t>(b >> 5)};
        break;
      case 12:
        op = RxOp(b & 0x10 ? RxOpKind::Enable : RxOpKind::Disable);
        break;
      case 13:
        op = RxOp(RxOpKind::Reset);
        break;
      case 14:
        op = {b & 0x30 ? RxOpKind::Take : RxOpKind::Reinstall, 1, {}, 0, 255};
        break;
      case 15: {  // both ports' characters interleaved, as delivery merges them
        op = RxOp(RxOpKind::Mixed);
        size_t n = 1 + Byte() % 40;
        for (size_t i = 0; i < n && p_ < end_; ++i) {
          uint8_t com = 1 + (Peek() >> 3 & 1);
          LineChar c = Char();
          op.mixed.push_back({c.ns, c.event, c.byte, com});
        }
        break;
      }
    }
    return op;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t ns_ = 1000000000;
};
