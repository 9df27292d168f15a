// JnlFramer: delivered line events and marks in, whole pcapng blocks out, in the order a
// journal file holds them. Pure: the caller owns the clock, the file and the rotation.
//
// Principles of operation:
// - A message is a run of one port's data bytes, cut by the framing rule (JnlFraming): it
//   ends when the port's next byte comes later than the frame gap after the one before, at
//   the maximum length, before a line condition of its port, when Through says no event can
//   come before a time past its last byte and the gap, and at Flush. The other port's bytes
//   do not end it: each direction keeps its messages whole, as protocol decoders want them.
// - Breaks, framing and parity errors and overruns are packets of their own; so is each mark.
//   A modem line change (LineEvent::Modem) is a mark naming the lines that changed since the
//   port's last one (all of the port's lines for those found at an open); it ends no message,
//   as the lines beside the data do not cut it.
// - Packets go out in the order of their first event's time (the order of their creation
//   among equal times), so a packet waits while the other port's message begun earlier is
//   still open. A reader that merges the bytes of all packets by time, taking equal times in
//   file order, gets the delivery order back: where a byte comes at the very ns of an event
//   placed in another packet after its own message began, that message ends first.
// - Times are machine ns. Events and marks come in the order of their times, as delivery
//   gives events (a mark stamped elsewhere is best clamped to the last event's time; one
//   stamped earlier is filed by its time, and a reader gives it before that event). A byte
//   before its message's last one ends the message: a packet's byte times never run back.
//
// Use by the writer thread:
//   JnlFramer f(session); f.SetFraming(1, gap1, max1); f.SetFraming(2, gap2, max2);
//   f.BeginSection(now);                    // section header and both interfaces
//   f.Add(...) / f.AddMark(...) per delivered event and mark, f.Through(t) when quiet;
//   after each: write f.Output() (whole blocks only), f.Consume(bytes written);
//   rotation: f.EndSection(now), write, close the file; open the next, f.BeginSection(now).
//   exit: f.EndSection(now), write.
// A packet waits at most until the other port's open message ends, which the gap and the
// maximum length bound; should the packets waiting grow beyond JNL_MAX_WAITING_BYTES all the
// same (a frame gap of hours), the open messages end there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "pcapng/journal_blocks.h"
#include "pcapng/journal_types.h"

constexpr size_t JNL_MAX_WAITING_BYTES = 1u << 20;

class JnlFramer {
 public:
  explicit JnlFramer(const JnlSession& session);

  // Frame gap in ns (0: one packet per byte) and the longest message (1 to
  // JNL_MAX_PACKET_BYTES; what lies outside is taken as the nearest).
  void SetFraming(int com, uint64_t gapNs, uint32_t maxBytes);
  // A port's line for the interfaces of the sections begun from now on, without a packet
  // (the writer's own knowledge of the line at a rotation or after a gap).
  void SetLine(int com, const JnlLine& line);
  // The epoch of the sections begun from now on (the wall clock followed anew).
  void SetEpoch(uint64_t epochNs) { nextEpochNs_ = epochNs; }
  // Section header and interfaces with the ports as they are now; ends an open section.
  void BeginSection(uint64_t ns);
  // Flush, then each port's interface statistics: the section's last blocks.
  void EndSection(uint64_t ns);

  // One delivered event. A section is begun at its time if none is open.
  void Add(int com, uint64_t ns, LineEvent event, uint8_t byte);
  // A mark; line settings changed are taken for the next section's interfaces, lost events
  // into the statistics.
  void AddMark(const JnlMark& mark);
  // No event before ns will come: messages whose gap has run out by then end.
  void Through(uint64_t ns);
  // Ends every message; everything added so far is in Output.
  void Flush();
  // Ends the messages whose first byte came before ns, however their gap runs: a writer
  // that must hand events on within a time (a pipe) cuts a long message there.
  void EndBegunBefore(uint64_t ns);
  // Ends the port's open message: its next byte begins another.
  void EndMessage(int com) { Close(com == 2 ? 2 : 1); }

  // Whether a data byte of the port at ns would go on the message open now (false: none is
  // open, or the byte begins the next one), so that a writer can tell the end of a message
  // in progress before it adds the byte.
  bool Continues(int com, uint64_t ns) const;
  // A message of either port is open.
  bool MessageOpen() const { return open_[0].open || open_[1].open; }
  // The least time Through must reach to end an open message by its gap (its last byte, the
  // gap and 1 ns), and the first byte's time of the oldest open message: UINT64_MAX with
  // none open. A writer that must hand messages on soon knows from them when to look again.
  uint64_t QuietNs() const;
  uint64_t OpenSinceNs() const;

  // Whole blocks ready to be written, in file order, and the number of bytes taken of them.
  std::span<const uint8_t> Output() const {
    return {out_.data() + outStart_, out_.size() - outStart_};
  }
  void Consume(size_t bytes);
  // The first whole block of Output (empty when there is none).
  std::span<const uint8_t> NextBlock() const;

  bool InSection() const { return inSection_; }
  const JnlSession& Session() const { return session_; }
  const JnlCounts& Counts(int com) const { return counts_[com == 2 ? 1 : 0]; }

 private:
  struct Message {
    bool open = false;
    uint64_t firstNs = 0, lastNs = 0;
    uint64_t seq = 0;
    std::vector<uint8_t> bytes, times;
    JnlTimesEncoder encoder;
  };
  struct Held {
    uint64_t firstNs, seq;
    std::vector<uint8_t> block;
  };

  Message& Port(int com) { return open_[com == 2 ? 1 : 0]; }
  void Close(int com);
  void AddCondition(int com, uint64_t ns, LineEvent event, uint8_t byte);
  void AddModem(int com, uint64_t ns, uint8_t byte);
  // A finished packet: straight to the output or held until the messages begun before it
  // are done.
  void Finish(uint64_t firstNs, uint64_t seq, std::vector<uint8_t>&& block);
  void Release();
  void BoundWaiting();  // ends the open messages when too much waits for them
  void Placed(uint64_t ns, int messagePort);

  JnlSession session_;
  uint64_t nextEpochNs_;
  JnlFraming framing_[2];
  Message open_[2];
  std::deque<Held> held_;  // by (firstNs, seq)
  size_t heldBytes_ = 0;
  uint64_t nextSeq_ = 0;
  // The last event or mark placed, and whose open message took it (0: none).
  uint64_t lastPlacedNs_ = 0;
  int lastPlacedPort_ = 0;
  bool placedAny_ = false;

  int modemLines_[2] = {-1, -1};  // each port's last modem lines, -1 before the first

  bool inSection_ = false;
  uint64_t sectionStartNs_ = 0;
  JnlCounts counts_[2];

  std::vector<uint8_t> out_;
  size_t outStart_ = 0;
};
