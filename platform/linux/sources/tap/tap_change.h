// The order of the application's line changes against its bytes in tap mode, as one state
// machine: the relay tells it what the link and the device do, it says whether the link is
// read and when the new line goes. Pure: facts in, decisions out; the relay thread's alone.
//
//   Flowing     No change waits; the link is read as bytes come.
//   BackedUp    No change waits; the relay's buffer was full, and no read has found the link
//               empty since: what the application writes may be waiting in it.
//   TakingLink  A change was announced (a status packet, which the kernel hands out ahead of
//               data still unread) while backed up: what waits in the link was written before
//               it, so the relay takes it all first, until a read finds the link empty or its
//               buffer is at its most. Bytes in flight in a link that is not backed up are as
//               new as the change and go after it, as bytes still in a UART's buffer do when
//               TCSANOW changes its rate.
//   Draining    A change waits: the link is not read; the device gets the new line once it
//               has sent everything taken before (the relay's buffer, then as its driver
//               tells: its output queue, its transmitter, or its FIFO's length in character
//               times after the queue ran empty), and only then any later byte.
//
//   Flowing --buffer full--> BackedUp --a read finds the link empty--> Flowing
//   Flowing --change seen--> Draining
//   BackedUp --change announced--> TakingLink; --change seen otherwise--> Draining
//     (an application without EXTPROC, whose termios are looked at before each read; the
//     device's reopening)
//   TakingLink --link empty, or the read ends (buffer at its most)--> Draining
//   Draining --device has sent all--> the line goes; Flowing, or BackedUp where the link was
//     left backed up
#pragma once

#include <cstdint>

#include "platform/linux/sources/tap/tap_line.h"

class TapLineChange {
 public:
  enum class State : uint8_t { Flowing, BackedUp, TakingLink, Draining };

  State Now() const { return state_; }
  // No change waits: the link is read whenever it has bytes.
  bool Steady() const { return state_ == State::Flowing || state_ == State::BackedUp; }
  // The link is read now (in TakingLink, on within the read that heard of the change).
  bool ReadsLink() const { return state_ != State::Draining; }
  bool Taking() const { return state_ == State::TakingLink; }

  // --- The link. ---
  // The relay's buffer had no room for more: what comes waits in the link.
  void Full();
  // A read found the link empty.
  void LinkEmpty();
  // The relay's reading of the link ends for this round: a TakingLink ends with it.
  void ReadEnds();

  // --- The application's line. ---
  // Its rate and stop bits as its termios say now (B0: the rate stays), announced by a status
  // packet or seen otherwise. True when a change waits (this one or an earlier one, whose
  // line this then replaces).
  bool Seen(TapAppLine line, bool announced);

  // --- Draining. ---
  // What the device's driver tells at nowNs (d.fifoWaitedNs is filled in here): true when it
  // has sent all and the new line may go; else the next look is due at CheckNs().
  bool Sent(TapDrain d, uint64_t nowNs);
  // The new line goes: returns it; back to the steady state.
  TapAppLine Apply();
  // When to look again whether the device has sent all, 0 when no such look waits.
  uint64_t CheckNs() const { return state_ == State::Draining ? checkNs_ : 0; }

 private:
  State state_ = State::Flowing;
  State after_ = State::Flowing;  // Draining: the steady state it returns to
  bool set_ = false;              // the application has set a line
  TapAppLine line_;               // the line the device has from it
  TapAppLine pending_;
  uint64_t checkNs_ = 0;
  uint64_t queueEmptyNs_ = 0;  // when the device's output queue was first seen empty, or 0
};
