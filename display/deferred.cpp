#include "display/deferred.h"

#include "display/list_view.h"
#include "display/message_view.h"
#include "display/search_hit.h"
#include "display/stats_window.h"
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
// main loop flushes before that. While the statistics window is open the views keep holding
// (it covers them) and draw when it closes; the stream holds while it stands at a search hit.
void DspFlush() {
  if (DspStatsShown()) {
    DspStatsDraw();
    return;
  }
  if (!DspStreamHeldAtHit()) DspStreamFlush();
  DspFollowFlush();
  DspMessagesDraw();
}

void DspDropHeld() {
  DspStreamDrop();
  DspFollowDrop();
}
