// Save and load of a full capture store, and listing throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "capture/store.h"
#include "files/capfile.h"
#include "files/listing.h"

namespace {

struct FullStore {
  std::string dir;
  FullStore() {
    if (!capStore.data) CapStoreAlloc();
    uint32_t x = 1;
    for (int32_t i = 0; i < CAP_STORE_MAX; ++i) {
      x = x * 1664525u + 1013904223u;
      capStore.data[i] = static_cast<uint8_t>(x >> 24);
      capStore.flags[i] = static_cast<uint16_t>(x >> 8);
      capStore.timer[i] = static_cast<uint16_t>(x);
    }
    capStore.count = CAP_STORE_MAX;
    char tmpl[] = "/tmp/kemir_bench_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~FullStore() { std::filesystem::remove_all(dir); }
};

FullStore& Store() {
  static FullStore s;
  capStore.count = CAP_STORE_MAX;
  return s;
}

// Includes the flush to disk and the rename that keep the old file safe.
void BM_SaveFullStore(benchmark::State& state) {
  std::string target = Store().dir + "/full.txt";
  for (auto _ : state) {
    if (CapFileWrite(target.c_str()) != 0) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * CAP_STORE_MAX);
  state.SetBytesProcessed(state.iterations() * (4 + 5 * int64_t{CAP_STORE_MAX}));
}
BENCHMARK(BM_SaveFullStore)->Unit(benchmark::kMillisecond);

void BM_LoadFullStore(benchmark::State& state) {
  std::string target = Store().dir + "/full.txt";
  CapFileWrite(target.c_str());
  std::string file = CapFileName(target.c_str());
  for (auto _ : state) {
    CapLoadResult r = CapFileLoadFrom(file.c_str());
    if (r.loaded != CAP_STORE_MAX) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * CAP_STORE_MAX);
  state.SetBytesProcessed(state.iterations() * (4 + 5 * int64_t{CAP_STORE_MAX}));
}
BENCHMARK(BM_LoadFullStore)->Unit(benchmark::kMillisecond);

ssize_t CountBytes(void* cookie, const char*, size_t size) {
  *static_cast<int64_t*>(cookie) += static_cast<int64_t>(size);
  return static_cast<ssize_t>(size);
}

// The listing of a full store (8192 blocks) into a buffered stream that counts and
// discards it; arg 1 is the printer form.
void BM_ListingFullStore(benchmark::State& state) {
  Store();
  int64_t written = 0;
  cookie_io_functions_t io{};
  io.write = CountBytes;
  FILE* sink = fopencookie(&written, "wb", io);
  std::tm when{};
  for (auto _ : state) LstWriteListing(sink, state.range(0) != 0, when);
  std::fclose(sink);
  int64_t bytes = written / (state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations() * CAP_STORE_MAX);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ListingFullStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
