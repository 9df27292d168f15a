// The analysis of a full store (131,070 events of Modbus RTU traffic in the demo's pattern,
// now and then a bad CRC, an exception, a lost answer): a search of each kind over the whole
// store (target: within 50 ms), the analysis of the whole store afresh, and the live cost per
// appended event.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "analysis/live.h"
#include "analysis/search.h"
#include "analysis/sequence.h"
#include "capture/store.h"
#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/modbus_check.h"
#include "core/settings.h"
#include "files/journal_store.h"
#include "platform/kit/vio.h"

namespace {

constexpr uint64_t kMs = 1000000;

struct Traffic {
  std::vector<CapEvent> events;
};

std::vector<uint8_t> Rtu(std::vector<uint8_t> f) {
  uint16_t crc = ModbusCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// Polls at 19200 Bd: a read of 4 registers and its answer, 50 ms apart.
const Traffic& Store() {
  static Traffic t = [] {
    Traffic t;
    JnlToStore conv;
    std::mt19937 rng(7);
    const uint64_t ch = 572917;  // a character at 19200 Bd, 8O1 (the settings' parity)
    uint64_t ns = 1000 * kMs;
    auto send = [&](int com, const std::vector<uint8_t>& bytes) {
      for (uint8_t b : bytes) {
        ns += ch;
        CapEvent e;
        if (conv.Take(com, ns, LineEvent::Data, b, &e)) t.events.push_back(e);
      }
    };
    while (t.events.size() < CAP_STORE_MAX) {
      uint32_t r = rng() % 100;
      std::vector<uint8_t> request = Rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x04});
      if (r == 0) request[4] ^= 1;  // a bad CRC: no answer
      send(1, request);
      ns += 3 * kMs;
      if (r == 1) {
        send(2, Rtu({0x11, 0x83, 0x02}));
      } else if (r > 1) {
        send(2, Rtu({0x11, 0x03, 0x08, 0x00, 0xE4, 0x03, 0xF5, 0x00, 0xD7, 0x00,
                     static_cast<uint8_t>(r)}));
      }
      ns += 50 * kMs + rng() % (20 * kMs);
    }
    t.events.resize(CAP_STORE_MAX);
    return t;
  }();
  return t;
}

struct FullStore {
  FullStore() {
    CfgReset();
    CfgAnalysisReset();
    cfgSettings.baudIndex = 6;  // 19200
    cfgAnalysis.protocol = CfgProtocol::ModbusRtu;
    VioInit(80, 25);
    if (CapStoreAlloc() != 0) std::abort();
    for (const CapEvent& e : Store().events) CapStoreAppend(e.data, e.flags, e.timer);
    AnaLiveReset();
    AnaSync();
  }
  ~FullStore() {
    AnaLiveReset();
    CapStoreFree();
  }
};

void Search(benchmark::State& state, const AnaQuery& q) {
  FullStore store;
  int32_t found = 0;
  for (auto _ : state) {
    // Forward from the end and back from the start: each goes round the whole store.
    AnaHit a = AnaSearch(q, capStore.count - 1, true);
    AnaHit b = AnaSearch(q, 0, false);
    found += a.found + b.found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["events"] = capStore.count;
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * 2 * int64_t{capStore.count});
}

// A sequence that is nowhere: every event is looked at, both ways round.
void BM_SearchBytesNotThere(benchmark::State& state) {
  AnaQuery q;
  q.bytes = AnaParseSequence("11 03 08 00 E4 03 F5 00 D7 00 FF").bytes;
  Search(state, q);
}
BENCHMARK(BM_SearchBytesNotThere)->Unit(benchmark::kMillisecond);

// Each kind where it finds nothing, so that it goes round the whole store: bad checks and
// unanswered requests on the answers' port, exceptions on the requests', no silence and no
// reply of a second.
void BM_SearchKind(benchmark::State& state) {
  AnaQuery q;
  q.kind = static_cast<AnaFind>(state.range(0));
  q.port = static_cast<uint8_t>(state.range(1));
  q.ms = 1000;
  Search(state, q);
}
BENCHMARK(BM_SearchKind)
    ->Args({static_cast<int>(AnaFind::BadCheck), 2})
    ->Args({static_cast<int>(AnaFind::Exception), 1})
    ->Args({static_cast<int>(AnaFind::Unanswered), 2})
    ->Args({static_cast<int>(AnaFind::Silence), 0})
    ->Args({static_cast<int>(AnaFind::SlowReply), 0})
    ->Unit(benchmark::kMillisecond);

// The whole store analysed afresh (a setting changed, a file loaded).
void BM_AnalyseFullStore(benchmark::State& state) {
  FullStore store;
  for (auto _ : state) AnaRestart();
  state.SetItemsProcessed(state.iterations() * int64_t{capStore.count});
}
BENCHMARK(BM_AnalyseFullStore)->Unit(benchmark::kMillisecond);

// Live: one event appended, then AnaSync, as the main loop does per pass (per 64 events).
void BM_LivePerEvent(benchmark::State& state) {
  FullStore store;
  cfgSettings.minFreeKb = 8;  // the overflow rule goes on moving the front
  cfgSettings.rescueKb = 64;
  CapStoreReset();
  const std::vector<CapEvent>& events = Store().events;
  size_t n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 64; ++k, ++n) {
      const CapEvent& e = events[n % events.size()];
      CapStoreAppend(e.data, e.flags, e.timer);
    }
    AnaSync();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_LivePerEvent);

}  // namespace
