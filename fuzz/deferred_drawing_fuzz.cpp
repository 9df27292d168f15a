// Any byte string as a run of the main loop on the simulated PC (how many events come, which
// keys, how often a frame falls due, the settings): drawn per event and held back (the events
// taken in runs where they can be), every frame the terminal would get is the same, cell for
// cell, and so is the store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/deferred_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace deferred_player;
  // A few hundred steps are plenty; longer inputs would only make each run slower.
  if (size > 512) size = 512;
  ByteChoices forReference(bytes, size), forDeferred(bytes, size);
  Outcome ref = Player(forReference, false).Play();
  Outcome def = Player(forDeferred, true).Play();
  std::string difference = Difference(ref, def);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
