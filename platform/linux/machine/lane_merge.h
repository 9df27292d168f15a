// The order in which delivery takes both lanes' characters: the port whose oldest character is
// earlier goes first (equal times: COM2 first, as IRQ3 goes before IRQ4), and a port's
// character goes while the other lane is empty only once that lane's watermark has passed it.
// Delivered times never run backwards: each is at least the one before (*lastNs).
//
// Two ways to the same order: one character at a time through the queues' fronts (the
// reference), and by runs of the queues' arrays (what delivery uses: a few compares a
// character instead of a look at both queues). A lane found empty stays so for the call, as
// its front stays none in the reference; one that runs out is looked at again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/machine/port_lane.h"
#include "platform/pc/pc_board.h"

// The port whose character goes next, given both fronts (nullptr: none) and the watermarks;
// -1 when neither may go now.
inline int LnxNextOf(const CharItem* a, const CharItem* b, const uint64_t watermark[2]) {
  if (a && b) return a->ns < b->ns ? 0 : 1;
  if (a && a->ns <= watermark[1]) return 0;
  if (b && b->ns <= watermark[0]) return 1;
  return -1;
}

// The reference: at most `most` characters into out, in order, taken from the lanes.
inline size_t LnxMergeEach(PortLane (&lanes)[2], const uint64_t watermark[2], size_t most,
                           uint64_t* lastNs, PortChar* out) {
  const CharItem* f[2] = {lanes[0].Front(), lanes[1].Front()};
  size_t n = 0;
  while (n < most) {
    int i = LnxNextOf(f[0], f[1], watermark);
    if (i < 0) break;
    const CharItem* c = f[i];
    *lastNs = c->ns > *lastNs ? c->ns : *lastNs;
    out[n++] = {*lastNs, c->event, c->byte, static_cast<uint8_t>(i + 1)};
    lanes[i].Pop();
    f[i] = lanes[i].Front();  // the queue's own copy: c is read before this
  }
  return n;
}

// The same by runs.
inline size_t LnxMergeRuns(PortLane (&lanes)[2], const uint64_t watermark[2], size_t most,
                           uint64_t* lastNs, PortChar* out) {
  struct Run {
    const uint64_t* ns = nullptr;
    const uint16_t* eb = nullptr;
    size_t n = 0, at = 0;
    bool dry = false;
  } run[2];
  for (int i = 0; i < 2; ++i) {
    run[i].n = lanes[i].Span(&run[i].ns, &run[i].eb);
    run[i].dry = run[i].n == 0;
  }
  // Whether lane i has a character at hand; one that ran out is looked at again.
  auto has = [&](int i) {
    Run& r = run[i];
    if (r.at < r.n) return true;
    if (r.dry) return false;
    lanes[i].PopRun(r.at);
    r.at = 0;
    r.n = lanes[i].Span(&r.ns, &r.eb);
    r.dry = r.n == 0;
    return !r.dry;
  };
  uint64_t last = *lastNs;
  size_t n = 0;
  auto take = [&](int i, size_t at) {
    uint64_t ns = run[i].ns[at];
    uint16_t eb = run[i].eb[at];
    last = ns > last ? ns : last;
    out[n++] = {last, static_cast<LineEvent>(eb >> 8), static_cast<uint8_t>(eb & 0xFF),
                static_cast<uint8_t>(i + 1)};
  };
  while (n < most) {
    bool a = has(0), b = has(1);
    if (a && b) {
      // The earlier of the two fronts, until one runs out.
      size_t at0 = run[0].at, at1 = run[1].at;
      while (n < most && at0 < run[0].n && at1 < run[1].n) {
        if (run[0].ns[at0] < run[1].ns[at1])
          take(0, at0++);
        else
          take(1, at1++);
      }
      run[0].at = at0;
      run[1].at = at1;
      continue;
    }
    if (!a && !b) break;
    // One port alone, up to the other's watermark.
    int i = a ? 0 : 1;
    Run& r = run[i];
    uint64_t w = watermark[1 - i];
    size_t at = r.at;
    while (n < most && at < r.n && r.ns[at] <= w) take(i, at++);
    bool held = at < r.n;
    r.at = at;
    if (held) break;
  }
  for (int i = 0; i < 2; ++i)
    if (run[i].at > 0) lanes[i].PopRun(run[i].at);
  *lastNs = last;
  return n;
}
