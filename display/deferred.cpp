#include "display/deferred.h"

#include "display/list_view.h"
#include "display/stream_view.h"

namespace {
bool deferred = false;
}  // namespace

void DspSetDeferred(bool on) {
  if (!on) DspFlush();
  deferred = on;
}

bool DspDeferred() {
  return deferred;
}

// Only one view holds anything at a time: a view switch or follow toggle dispatches, and the
// main loop flushes before that.
void DspFlush() {
  DspStreamFlush();
  DspFollowFlush();
}

void DspDropHeld() {
  DspStreamDrop();
  DspFollowDrop();
}
