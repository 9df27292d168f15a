// Search over the whole capture store: a byte sequence, or an event of a kind. Forward or
// back from a store index, wrapping once around the store; a hit gives the store events to
// show and mark and the message they belong to. Pure over the store and the live analysis
// (analysis/live.h, brought up to date with AnaSync first); main thread only.
//
// - A sequence matches consecutive data bytes of one port (the other port's events between
//   them are skipped, as the trigger skips them; a line condition of that port breaks it).
// - The kinds: a break (the store keeps breaks and framing errors as one), a message whose
//   check is bad, an exception answer, an unanswered request, a silence longer than N ms on
//   the line (between an event and the one before, of either port: from the end of the one
//   character to the start of the next), an answer whose reply took longer than N ms.
//
// How the screen uses it: the position is the store index of what the cursor is on (the
// list view's line, the stream view's first event, the first event of the message view's
// message: AnaStoreIndex); forward finds the first hit after it, back the last before it;
// -1 forward starts at the store's beginning. A hit not found moves nothing.
#pragma once

#include <cstdint>
#include <vector>

enum class AnaFind : uint8_t {
  Bytes = 0,
  Break,
  BadCheck,
  Exception,
  Unanswered,
  Silence,    // longer than ms
  SlowReply,  // longer than ms
};

struct AnaQuery {
  AnaFind kind = AnaFind::Bytes;
  uint8_t port = 0;            // 1 or 2: only this port's; 0: both
  std::vector<uint8_t> bytes;  // Bytes: the sequence (AnaParseSequence)
  uint32_t ms = 0;             // Silence, SlowReply
};

struct AnaHit {
  bool found = false;
  bool wrapped = false;  // found only past the store's end (forward) or start (back)
  int32_t event = -1;    // store index of the hit's first event
  int32_t last = -1;     // store index of its last event (a sequence's last byte)
  int32_t message = -1;  // list position of the message of its first event (live.h), or -1
};

AnaHit AnaSearch(const AnaQuery& query, int32_t from, bool forward);
