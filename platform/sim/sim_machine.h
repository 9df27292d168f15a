// SimMachine: the PC board with a manual clock, for tests. A test sets the time, delivers
// line events on COM1 or COM2, and reads the log of port writes to assert exact sequences.
// The log holds the writes made through the seam: a run the batch path takes makes none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/pc/pc_board.h"

class SimMachine : public PcBoard {
 public:
  struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite&) const = default;
  };

  void Out(uint16_t port, uint8_t value) override {
    if (logWrites) writes.push_back({port, value});
    PcBoard::Out(port, value);
  }

  void SetTimeNs(uint64_t ns) { now_ = ns; }
  void AdvanceNs(uint64_t ns) { now_ += ns; }
  // Time of a timer clock count (the first nanosecond at which PitClocks reaches it).
  static uint64_t NsOfClocks(uint64_t clocks) {
    return static_cast<uint64_t>(
        (static_cast<unsigned __int128>(clocks) * 1000000000u + PIT_HZ - 1) / PIT_HZ);
  }
  void SetTimeClocks(uint64_t clocks) { now_ = NsOfClocks(clocks); }

  // A line event at the current time, or at a given time (the clock moves there first).
  void Deliver(int com, LineEvent event, uint8_t byte = 0) { Receive(com, event, byte); }
  void DeliverAt(uint64_t ns, int com, LineEvent event, uint8_t byte = 0) {
    now_ = ns;
    Receive(com, event, byte);
  }
  void DeliverByte(int com, uint8_t byte) { Receive(com, LineEvent::Data, byte); }

  // A run of one port's line events at their times: through the batch handler where the
  // board's conditions hold (true), else one interrupt per character. The clock ends at the
  // last character's time.
  bool DeliverRun(int com, std::span<const LineChar> run) {
    return ReceiveRun(com, run.data(), run.size());
  }
  // Both ports' characters in order, through the mixed batch path (PcBoard::ReceiveMixed).
  bool DeliverMixed(std::span<const PortChar> chars) {
    return ReceiveMixed(chars.data(), chars.size());
  }
  // The same run with one interrupt per character, always: the reference for DeliverRun.
  void DeliverRunEach(int com, std::span<const LineChar> run) {
    for (const LineChar& c : run) DeliverAt(c.ns, com, c.event, c.byte);
  }

  // Whether a port's modem lines count as watched (Machine::ModemWatched).
  void SetModemWatched(int com, bool watched) { modemWatched_[com == 2 ? 1 : 0] = watched; }
  bool ModemWatched(int com) override { return modemWatched_[com == 2 ? 1 : 0]; }

  std::vector<PortWrite> writes;
  bool logWrites = true;  // off where the log would grow without end (benchmarks)
  // Writes to one port, in order.
  std::vector<uint8_t> WritesTo(uint16_t port) const {
    std::vector<uint8_t> v;
    for (auto& w : writes)
      if (w.port == port) v.push_back(w.value);
    return v;
  }

 protected:
  uint64_t NowNs() const override { return now_; }
  void SetCharTime(uint64_t ns) override { now_ = ns; }

 private:
  uint64_t now_ = 0;
  bool modemWatched_[2] = {false, false};
};
