// Deferred drawing against the per-event drawing: the same random feed of both ports and the
// same keys go through the real main loop pass twice on the simulated PC, once drawing every
// event as it arrives and once holding the drawing back (the events taken in runs where they
// can be), and every frame the terminal would get is compared cell for cell, and the store.
#include <gtest/gtest.h>

#include <string>

#include "support/deferred_player.h"

namespace {

using namespace deferred_player;

TEST(DeferredDrawing, EveryFrameEqualsThePerEventDrawing) {
  int held = 0;
  for (uint32_t seed = 1; seed <= 36; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededChoices forReference(seed, 160), forDeferred(seed, 160);
    Outcome ref = Player(forReference, false).Play();
    Outcome def = Player(forDeferred, true).Play();
    EXPECT_EQ(Difference(ref, def), "");
    held += def.framesWithHeldDrawing;
  }
  EXPECT_GT(held, 100) << "the deferred runs drew nearly everything at once";
}

}  // namespace
