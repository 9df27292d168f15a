// Any byte string as a receive scenario (runs of data, breaks, framing and parity errors and
// overruns at times across tick and half-period edges, stop mode, the consumer taking or
// lagging, register writes, vectors, the interrupt flag): the batch path leaves exactly what
// one interrupt per character leaves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/rx_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // longer inputs add time, not states
  std::vector<RxOp> ops = RxOpDecoder(data, size).Decode();
  int runs;
  RxOutcome each = RxRunScenario(ops, RxPath::Each, &runs);
  RxOutcome batch = RxRunScenario(ops, RxPath::Batch, &runs);
  std::string diff = RxDiff(each, batch);
  if (!diff.empty()) {
    std::fprintf(stderr, "batch path differs: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
