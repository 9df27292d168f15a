// The analysis of the capture store: one AnaSession that follows capStore as the main loop
// appends to it, so messages, pairing, search and statistics cover the live recording, the
// store in stop mode and a loaded capture file alike. Main thread only; nothing of it runs
// in the reader or in delivery.
//
// Principles of operation:
// - AnaSync takes the events appended since the last call, with their times from the store's
//   own words (CapElapsedClocks: the time rule the views use). It sees from the store's
//   counters (CapStore::front, ::generation) what happened meanwhile: when the contents
//   were replaced (cleared, a stop sequence, a file loaded) it starts afresh from index 0,
//   statistics included; when the overflow rule moved the front on, the messages whose first
//   event left are forgotten, the others keep their numbers and their events' new indices
//   follow (store index = event number - capStore.front). Events that left the front before
//   AnaSync saw them (more than the rule keeps came between two calls) are skipped.
// - Message i of the list is the i-th oldest message whose first event is still stored:
//   AnaMessageAt(0) is the oldest. Its number for the screen is i, as the list view shows
//   an event's store index; AnaMessage::number counts on from the store's start.
// - Times are ns since the store's first event (index 0 at the start of the analysis);
//   absolute times for the screen stay those of the time base (display/time_base.h).
// - The settings (cfgAnalysis) and the line (the interface settings) are read when the
//   analysis starts afresh; after changing them call AnaRestart.
//
// How the screen uses it (main thread; the accessors below bring the analysis up to the
// store themselves, so a view never sees a message whose first event has left):
//   each main-loop pass, after the appends:   AnaSync();
//   when no event came for a while:           AnaQuiet(ns without an event, as the main loop
//                                             measures it from the last append, which is
//                                             never before the event's stamp): ends the last
//                                             message (its check and summary appear) and
//                                             times out the request waiting
//   protocol dialog or interface dialog Ok:   AnaRestart();
//   message view, line i (0 <= i < AnaMessageCount()):  const AnaMessage& m = AnaMessageAt(i);
//       number i; time of its first event DspEventTimes(AnaStoreIndex(m)), relative to the
//       previous message's first event a by the time base's own rule: DspRelTime[timeBase]
//       (timer[a], sum of the tick deltas of a+1..b topped at CAP_DELTA_SATURATED,
//       timer[b]); port m.com in its colour; length m.length; bytes AnaMessageBytes(m) (a
//       message with other port's events between its bytes still has its own bytes there);
//       check m.check; summary AnaMessageSummary(m) (code page 437); reply time m.replyNs
//       beside an answer; the error colour when m.IsError() (a bad check, an exception, an
//       unanswered request, a late answer, a break or line error); !m.IsData() is a line
//       condition, its summary names it; ANA_OPEN: still growing; ANA_UNDECODED: auto has
//       not picked yet (no check, no summary yet).
//   Enter on it:                              AnaMessageBytes and AnaMessageTimes (each
//                                             byte's stamp, ns on the message's own axis:
//                                             differences are exact), AnaMessageFields (the
//                                             decoded fields, one a line)
//   list or stream view position -> message:  AnaMessageOfEvent(store index)
//   message -> list or stream view position:  AnaStoreIndex(m) .. AnaStoreLastIndex(m)
//   keep a message across AnaSync:            its m.number; AnaMessageIndexOf(number)
//   search:                                   analysis/search.h
//   statistics window:                        AnaStatsOf(1), AnaStatsOf(2) (since the store
//                                             began), AnaPickedText() (what auto picked)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/message.h"
#include "analysis/session.h"
#include "analysis/stats.h"

// Takes what the store holds beyond what was analysed.
void AnaSync();
// No event came for quietNs since the last one analysed: messages whose gap ran out end,
// and a request whose timeout ran out is unanswered. (The main loop measures from when it
// appended the last event, which is never before its stamp.)
void AnaQuiet(uint64_t quietNs);
// Starts afresh from the store's index 0 with the settings as they are now.
void AnaRestart();
// The program-start state (tests): nothing analysed, the next AnaSync starts afresh.
void AnaLiveReset();

// Messages whose first event is stored, oldest first. A reference holds until the next
// AnaSync (or a call that syncs: AnaMessageCount, AnaMessageOfEvent, AnaMessageIndexOf,
// AnaStatsOf, AnaPickedText, AnaSearch); keep a message's number across those.
int32_t AnaMessageCount();
const AnaMessage& AnaMessageAt(int32_t i);
// Store index of a message's first and last event.
int32_t AnaStoreIndex(const AnaMessage& m);
int32_t AnaStoreLastIndex(const AnaMessage& m);
// The list position of the message an event belongs to, -1 when none (not yet analysed).
int32_t AnaMessageOfEvent(int32_t storeIndex);
// The list position of a message by its number, -1 when it left the store.
int32_t AnaMessageIndexOf(uint64_t number);

AnaBytes AnaMessageBytes(const AnaMessage& m);
std::span<const uint64_t> AnaMessageTimes(const AnaMessage& m);
std::string AnaMessageSummary(const AnaMessage& m);
std::vector<std::string> AnaMessageFields(const AnaMessage& m);

const AnaPortStats& AnaStatsOf(int com);
// What auto picked: "Modbus RTU" (the protocol's title), "" while it has not picked, or
// under a protocol that is not auto.
std::string AnaPickedText();

// The session behind it all (search and tests read it).
const AnaSession& AnaLiveSession();
