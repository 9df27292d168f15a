// Any byte string as reads queued into both lanes and takes of both in delivery order, at a
// bound small enough to refuse or large enough to cross blocks: PushRun and the merge by runs
// leave exactly what one Push per character and the merge one character at a time leave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/lane_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static constexpr size_t kBounds[4] = {1, 64, 5000, 3 * CharQueue::BLOCK_CHARS};
  size_t bound = kBounds[data[0] & 3];
  std::vector<LaneOp> ops = LaneOpDecoder(data + 1, size - 1).Decode();
  LaneOutcome each = LaneRunScenario(ops, bound, LanePath::Each);
  LaneOutcome runs = LaneRunScenario(ops, bound, LanePath::Runs);
  std::string diff = LaneDiff(each, runs);
  if (!diff.empty()) {
    std::fprintf(stderr, "run paths differ: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
