#include "analysis/live.h"

#include <memory>

#include "analysis/store_events.h"
#include "capture/event.h"
#include "capture/store.h"
#include "capture/uart.h"

namespace {

struct Live {
  std::unique_ptr<AnaSession> session;
  uint32_t generation = 0;
  uint64_t next = 0;  // the recording's number of the next event to analyse
  AnaStoreEvents events;
};

Live gLive;

void Start() {
  gLive.session = std::make_unique<AnaSession>(AnaConfigOf(cfgAnalysis, JnlLineOfSettings()));
  gLive.generation = capStore.generation;
  gLive.next = capStore.front;
  gLive.events = AnaStoreEvents{};
}

AnaSession& Session() {
  if (!gLive.session) Start();
  return *gLive.session;
}

}  // namespace

void AnaSync() {
  const CapStore& s = capStore;
  uint64_t end = s.front + static_cast<uint64_t>(s.count > 0 ? s.count : 0);
  // Replaced, or emptied without the store saying so: from the start.
  if (!gLive.session || gLive.generation != s.generation || end < gLive.next) Start();
  if (s.front > gLive.next) {
    // Events left the front before they were analysed.
    gLive.session->Interrupt();
    gLive.next = s.front;
    gLive.events.Restart();
  }
  gLive.session->DropBefore(s.front);
  for (; gLive.next < end; ++gLive.next) {
    auto i = static_cast<int32_t>(gLive.next - s.front);
    gLive.session->Add(gLive.events.Next(gLive.next, s.data[i], s.flags[i], s.timer[i]));
  }
}

void AnaQuiet(uint64_t quietNs) {
  AnaSync();
  if (gLive.events.Any()) gLive.session->Through(gLive.events.LastNs() + quietNs);
}

void AnaRestart() {
  Start();
  AnaSync();
}

void AnaLiveReset() {
  gLive = Live{};
}

int32_t AnaMessageCount() {
  AnaSync();
  return static_cast<int32_t>(gLive.session->Count());
}

const AnaMessage& AnaMessageAt(int32_t i) {
  return Session().At(static_cast<size_t>(i));
}

int32_t AnaStoreIndex(const AnaMessage& m) {
  return static_cast<int32_t>(m.firstEvent - capStore.front);
}

int32_t AnaStoreLastIndex(const AnaMessage& m) {
  return static_cast<int32_t>(m.lastEvent - capStore.front);
}

int32_t AnaMessageOfEvent(int32_t storeIndex) {
  AnaSync();
  const AnaSession& s = *gLive.session;
  if (storeIndex < 0 || storeIndex >= capStore.count) return -1;
  uint64_t event = capStore.front + static_cast<uint64_t>(storeIndex);
  uint8_t com = (capStore.flags[storeIndex] & CAP_COM2) ? 2 : 1;
  // The last message that begins at or before the event, then back to the one of its port
  // that spans it (the other port's messages may begin inside it).
  size_t lo = 0, hi = s.Count();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (s.At(mid).firstEvent <= event)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (size_t i = lo; i-- > 0;) {
    const AnaMessage& m = s.At(i);
    if (m.com != com) continue;
    return m.lastEvent >= event ? static_cast<int32_t>(i) : -1;
  }
  return -1;
}

int32_t AnaMessageIndexOf(uint64_t number) {
  AnaSync();
  return static_cast<int32_t>(gLive.session->IndexOf(number));
}

AnaBytes AnaMessageBytes(const AnaMessage& m) {
  return Session().Bytes(m);
}

std::span<const uint64_t> AnaMessageTimes(const AnaMessage& m) {
  return Session().Times(m);
}

std::string AnaMessageSummary(const AnaMessage& m) {
  return Session().Summary(m);
}

std::vector<std::string> AnaMessageFields(const AnaMessage& m) {
  return Session().Fields(m);
}

const AnaPortStats& AnaStatsOf(int com) {
  AnaSync();
  return gLive.session->Stats(com);
}

std::string AnaPickedText() {
  AnaSync();
  const AnaSession& s = *gLive.session;
  if (s.Config().protocol != CfgProtocol::Auto || !s.Picked()) return "";
  return AnaProtocolOf(s.PickedProtocol()).title;
}

const AnaSession& AnaLiveSession() {
  AnaSync();
  return *gLive.session;
}
