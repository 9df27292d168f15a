// AnaMessage: one message of one port, as the analysis makes it from the events, and what
// a protocol and the pairing made of it. A message is a run of one port's data bytes (the
// framing rule, JnlFraming, or a protocol's line ends); a break, a framing or parity error
// and an overrun are messages of their own of one event. A message's bytes are the events of
// its port from its first to its last event: the other port's events may lie between them
// (both lines talk at once), none of its own port's do.
//
// Times are the events' stamps in ns: when the character was received, the end of its stop
// bit. The start of a character is its stamp less the character time of its line.
#pragma once

#include <cstdint>

#include "core/analysis_settings.h"
#include "core/line_event.h"

// What a protocol's check says: none (text lines, no protocol), ok, or bad (a CRC or an LRC
// that does not hold, a frame too short or malformed for its protocol).
enum class AnaCheck : uint8_t { None = 0, Ok, Bad };
// Told apart by direction: requests come from the master's port, answers from the other.
enum class AnaRole : uint8_t { None = 0, Request, Answer };

// AnaMessage::flags.
constexpr uint16_t ANA_OPEN = 0x0001;          // more bytes may still join (the last message)
constexpr uint16_t ANA_EXCEPTION = 0x0002;     // an exception answer
constexpr uint16_t ANA_UNANSWERED = 0x0004;    // a request without an answer within the timeout
constexpr uint16_t ANA_LATE = 0x0008;          // an answer that came after the timeout
constexpr uint16_t ANA_UNEXPECTED = 0x0010;    // an answer to no request waiting for it
constexpr uint16_t ANA_LONG_SILENCE = 0x0020;  // the silence before it is a lower bound
constexpr uint16_t ANA_FULL = 0x0040;          // ended at the maximum length
constexpr uint16_t ANA_UNDECODED = 0x0080;     // auto has not picked yet: decoded later
constexpr uint16_t ANA_BROADCAST = 0x0100;     // a request that expects no answer
// What the views show in the error colour: besides these, a bad check and every message
// that is not data (a break, a framing or parity error, an overrun).
constexpr uint16_t ANA_ERROR_FLAGS = ANA_EXCEPTION | ANA_UNANSWERED | ANA_LATE;

constexpr uint64_t ANA_NONE = UINT64_MAX;  // no message, no time

struct AnaMessage {
  uint64_t number = 0;      // counted from 0 since the analysis began (AnaSession)
  uint64_t firstEvent = 0;  // the recording's event number of its first event ...
  uint64_t lastEvent = 0;   // ... and of its last (the same for a message of one event)
  uint64_t firstNs = 0;     // stamp of its first event
  uint64_t lastNs = 0;      // stamp of its last event
  // The silence on the line before it: from the end of the last character before its first
  // (of either port) to the start of its first character, at least 0; ANA_NONE for the
  // first message.
  uint64_t silenceNs = ANA_NONE;
  // An answer: the request it answers; a request: its answer. ANA_NONE when unpaired.
  uint64_t pair = ANA_NONE;
  // An answer paired with its request: from the end of the request's last character to
  // the start of the answer's first. ANA_NONE otherwise.
  uint64_t replyNs = ANA_NONE;
  uint64_t bytesAt = 0;  // where its bytes begin in the session's byte log (AnaSession)
  uint32_t length = 0;   // data bytes; 1 for a framing or parity error (its byte), 0 else
  uint16_t flags = 0;
  uint8_t com = 1;                           // 1 or 2
  LineEvent kind = LineEvent::Data;          // Data for a message of bytes
  AnaCheck check = AnaCheck::None;           // of the protocol that decoded it
  CfgProtocol protocol = CfgProtocol::None;  // that protocol (under auto: what it took)
  AnaRole role = AnaRole::None;

  bool IsData() const { return kind == LineEvent::Data; }
  // The error colour: a bad check, an exception, an unanswered request, a late answer, a
  // break or a line error.
  bool IsError() const {
    return check == AnaCheck::Bad || (flags & ANA_ERROR_FLAGS) != 0 || !IsData();
  }
};
