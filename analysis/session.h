// AnaSession: line events in, messages out, incrementally: framing, decoding by the chosen
// protocol (or auto), request/answer pairing with reply times and unanswered requests, and
// the statistics. Pure: it owns no clock, no store and no output; the live store's analysis
// (analysis/live.h) and the command line's --messages and --stats (files/messages.h) both
// feed one, so the screen and the command line show the same messages.
//
// Principles of operation:
// - Framing: each port keeps one message open. A data byte joins it unless the framing rule
//   of its line (JnlFraming: the frame gap, the maximum length) or the protocol's line ends
//   (AnaEnding) say it begins the next; a line condition ends it and is a message of its
//   own. Messages are numbered and kept in the order of their first event, so an open
//   message of one port stays before the later messages of the other.
// - Decoding: when a message ends (and every message begun before it has ended), its
//   protocol gives its check and key; the role comes
//   from the direction: from the master's port a request, from the other an answer. The
//   master is the setting's port, or under auto the port that speaks first after a silence
//   longer than the answer timeout (the very first message counts as after a silence),
//   unless what it says is the late answer to the request that waits.
// - Auto (analysis/protocol_auto.h): a message is taken by the first protocol of the table
//   whose fits holds; the pick is the first protocol that fits 3 messages, or after 16 the
//   one that fitted most; messages that fit no protocol are decoded by the pick. Until it
//   picks, messages wait undecoded (ANA_UNDECODED) and are decoded then. After a pick of
//   text lines or Modbus ASCII, messages end at their line ends.
// - Pairing, for protocols that pair: one request waits at a time. An answer whose key
//   matches pairs with it, its reply time taken from the end of the request's last character
//   to the start of its own first; after the timeout the request is unanswered and a match
//   that still comes is a late answer (paired, ANA_LATE). A new request gives the waiting
//   one up as unanswered. An answer that matches nothing is unexpected.
// - Times are the stamps given (ns, non-decreasing as the recording's order has them); a
//   character starts its character time before its stamp. A stamp that runs back ends the
//   message (as the framing rule says) and gives silences of 0.
//
// Use: s.Add(event) for each event in the recording's order; s.Through(t) when nothing can
// come before t (a quiet line); s.Finish() at the end. Read the messages At(0 .. Count()-1);
// the first Settled() of them change no more (an output can write and Drop them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/message.h"
#include "analysis/protocol.h"
#include "analysis/protocol_auto.h"
#include "analysis/stats.h"
#include "core/analysis_settings.h"
#include "pcapng/journal_types.h"

struct AnaConfig {
  CfgProtocol protocol = CfgProtocol::Auto;
  JnlGap gap;  // the frame gap
  uint32_t maxBytes = JNL_MAX_PACKET_DEFAULT;
  uint8_t master = 0;  // 1, 2; 0 auto
  uint64_t answerTimeoutNs = 1000000000;
  JnlLine line[2];  // COM1's and COM2's
};

// The settings record's analysis with both ports on a line; values outside their ranges (a
// hand-edited settings file) are taken as the defaults.
AnaConfig AnaConfigOf(const CfgAnalysis& settings, const JnlLine& line);

// One event as the analysis takes it.
struct AnaEvent {
  uint64_t number = 0;  // its place in the recording: one more than the event before
  uint64_t ns = 0;      // its stamp
  LineEvent kind = LineEvent::Data;
  uint8_t com = 1;  // 1 or 2
  uint8_t byte = 0;
  bool longSilence = false;  // the silence before it is longer than the stamps say
};

class AnaSession {
 public:
  explicit AnaSession(const AnaConfig& config);

  const AnaConfig& Config() const { return config_; }
  // A port's line from now on (a journal's line change): its frame gap and character time.
  void SetLine(int com, const JnlLine& line);
  uint64_t CharNs(int com) const { return port_[Index(com)].charNs; }

  // One event, in the recording's order.
  void Add(const AnaEvent& event);
  // Nothing will come before ns: messages whose gap has run out end, a request whose
  // timeout has run out is unanswered.
  void Through(uint64_t ns);
  // The end of the recording: every message ends, auto picks, a waiting request is
  // unanswered (none came in the recording).
  void Finish();
  // Events were lost before the analysis saw them (the store's front outran it): every
  // message ends and a waiting request is given up, not counted as unanswered.
  void Interrupt();

  // Messages in the order of their first event: At(i) has number FirstNumber() + i.
  size_t Count() const { return messages_.size(); }
  const AnaMessage& At(size_t i) const { return messages_[i]; }
  uint64_t FirstNumber() const { return firstNumber_; }
  // How many messages, from the oldest, change no more: ended, decoded, and (a request
  // that waits for its answer) answered or unanswered.
  size_t Settled();
  // Index of the message of a number, -1 when there is none (any more).
  int64_t IndexOf(uint64_t number) const;
  // Forgets the oldest n messages and their bytes (written out, or left the store).
  void Drop(size_t n);
  // Forgets the messages whose first event is before event (the store's new front).
  void DropBefore(uint64_t event);

  // A message's bytes and the stamp of each.
  AnaBytes Bytes(const AnaMessage& m) const;
  std::span<const uint64_t> Times(const AnaMessage& m) const;
  // The protocol's summary of a message of data ("" when it has none), or the name of its
  // condition ("break", "framing error on 0x41", "parity error on 0x41", "overrun").
  std::string Summary(const AnaMessage& m) const;
  // The same appended to out, which a caller keeps from message to message.
  void Summary(const AnaMessage& m, std::string* out) const;
  // The protocol's decoded fields, one a line.
  std::vector<std::string> Fields(const AnaMessage& m) const;

  const AnaPortStats& Stats(int com) const { return stats_[Index(com)]; }
  // Auto: whether it has picked, and what (None when none of its protocols fitted).
  bool Picked() const { return picked_; }
  CfgProtocol PickedProtocol() const { return pick_; }
  // The master's port as far as it is known (0: no message yet under auto).
  uint8_t Master() const { return master_; }

 private:
  struct Port {
    JnlFraming framing;
    uint64_t charNs = 0;
    bool open = false;              // a message of this port is open
    uint64_t openNumber = 0;        // its number
    AnaMessage* message = nullptr;  // it, while it is kept
    uint8_t lastByte = 0;
    // The port's bytes and stamps, its messages' bytes one after the other; base is the
    // byte log position of bytes[start].
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> times;
    size_t start = 0;
    uint64_t base = 0;
    // The port's messages still kept, oldest first: number and where its bytes begin.
    std::deque<std::pair<uint64_t, uint64_t>> owners;
    uint64_t Tail() const { return base + (bytes.size() - start); }
  };
  struct Waiting {  // the request that waits for its answer
    bool any = false;
    uint64_t number = 0, lastNs = 0;
    uint32_t key = 0;
    CfgProtocol protocol = CfgProtocol::None;
    bool timedOut = false;
  };

  static int Index(int com) { return com == 2 ? 1 : 0; }
  AnaMessage* Message(uint64_t number);
  void SetEnding();
  bool EndsBefore(const Port& p, const AnaMessage& m, const AnaEvent& e) const;
  void Begin(const AnaEvent& e);
  void Append(Port& p, uint8_t byte, uint64_t ns);
  void AddCondition(const AnaEvent& e);
  void Close(int com);
  void CloseBoth();
  void DecodeEnded();
  void Ended(AnaMessage& m);
  void Decode(AnaMessage& m, CfgProtocol protocol);
  void Master(const AnaMessage& m, const AnaProtocol& p);
  void Pair(AnaMessage& m, const AnaDecoded& d);
  void Unanswered(AnaMessage& request);
  void TimeOut(uint64_t ns);
  void Pick(CfgProtocol protocol);
  void TrimBytes();

  AnaConfig config_;
  Port port_[2];
  std::deque<AnaMessage> messages_;
  std::deque<uint64_t> ended_;  // messages ended, waiting for one begun before them
  uint64_t firstNumber_ = 0;
  size_t settled_ = 0;
  bool anyEvent_ = false;
  uint64_t lastNs_ = 0;  // the last event's stamp: the end of the last character heard
  uint8_t master_ = 0;
  Waiting waiting_;
  AnaPortStats stats_[2];
  AnaEnding ending_ = AnaEnding::Gap;  // how messages end now
  // Auto.
  bool picked_ = false;
  CfgProtocol pick_ = CfgProtocol::None;
  AnaAutoPick auto_;
  std::vector<uint64_t> undecoded_;  // numbers of the messages that wait for the pick
};
