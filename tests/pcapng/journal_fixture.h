// Journals for the tests: a session, the framer's output read back as plain packets (a
// reading of the blocks of its own, so that the framer is not checked by the reader it
// feeds), everything a reader gives for some bytes, and random event streams.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pcapng/journal_blocks.h"
#include "pcapng/journal_framer.h"
#include "pcapng/journal_reader.h"

constexpr uint64_t kTestEpoch = 1700000000123456789ull;

inline JnlSession TestSession(bool tap = false) {
  JnlSession s;
  s.version = "0.1.0";
  s.os = "Linux 6.1.0 x86_64";
  s.host = "bench";
  s.epochNs = kTestEpoch;
  s.ports[0] = {"/dev/ttyS0", tap ? JnlRole::Application : JnlRole::Passive, {9600, 8, 'N', 1}};
  s.ports[1] = {"/dev/ttyS1", tap ? JnlRole::Device : JnlRole::Passive, {9600, 8, 'N', 1}};
  return s;
}

inline uint32_t TestLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// One enhanced packet as the file holds it.
struct TestPacket {
  int com;
  uint64_t ns;  // machine time: the timestamp less the test epoch
  uint8_t code;
  std::vector<uint8_t> payload;  // after the RTAC header
  uint32_t flags = 0;
  std::string comment;
  bool operator==(const TestPacket&) const = default;
};

// A block's options as (code, length), read by their own lengths from where they begin;
// "" when they end with opt_endofopt just before the block's trailing length, else what
// is wrong.
struct TestOption {
  uint16_t code, length;
  const uint8_t* value;
};
inline std::string TestOptions(const uint8_t* block, size_t optionsAt,
                               std::vector<TestOption>* options) {
  uint32_t length = TestLe32(block + 4);
  if (TestLe32(block + length - 4) != length) return "the lengths at both ends differ";
  for (size_t o = optionsAt; o + 4 <= length - 4;) {
    uint16_t code = static_cast<uint16_t>(block[o] | block[o + 1] << 8);
    uint16_t n = static_cast<uint16_t>(block[o + 2] | block[o + 3] << 8);
    if (code == 0) return o + 4 == length - 4 ? "" : "opt_endofopt before the block's end";
    if (o + 4 + n > length - 4) return "option " + std::to_string(code) + " runs past the end";
    options->push_back({code, n, block + o + 4});
    o += 4 + ((n + 3u) & ~3u);
  }
  return "no opt_endofopt";
}
// Where an enhanced packet's options begin.
inline size_t TestPacketOptionsAt(const uint8_t* block) {
  return 28 + ((TestLe32(block + 20) + 3u) & ~3u);
}

inline std::vector<uint32_t> TestBlockTypes(const std::vector<uint8_t>& file) {
  std::vector<uint32_t> types;
  for (size_t at = 0; at + 8 <= file.size(); at += TestLe32(&file[at + 4]))
    types.push_back(TestLe32(&file[at]));
  return types;
}

inline std::vector<TestPacket> TestPackets(const std::vector<uint8_t>& file) {
  std::vector<TestPacket> packets;
  for (size_t at = 0; at + 8 <= file.size(); at += TestLe32(&file[at + 4])) {
    const uint8_t* b = &file[at];
    if (TestLe32(b) != JNL_BLOCK_EPB) continue;
    uint32_t length = TestLe32(b + 4), caplen = TestLe32(b + 20);
    uint64_t wall = static_cast<uint64_t>(TestLe32(b + 12)) << 32 | TestLe32(b + 16);
    TestPacket p{static_cast<int>(TestLe32(b + 8)) + 1,
                 wall - kTestEpoch,
                 b[28 + 8],
                 std::vector<uint8_t>(b + 28 + 12, b + 28 + caplen),
                 0,
                 ""};
    for (size_t o = 28 + ((caplen + 3) & ~3u); o + 4 <= length - 4;) {
      uint16_t code = static_cast<uint16_t>(b[o] | b[o + 1] << 8);
      uint16_t n = static_cast<uint16_t>(b[o + 2] | b[o + 3] << 8);
      if (code == JNL_OPT_END) break;
      if (code == JNL_EPB_FLAGS) p.flags = TestLe32(b + o + 4);
      if (code == JNL_OPT_COMMENT) p.comment.assign(b + o + 4, b + o + 4 + n);
      o += 4 + ((n + 3u) & ~3u);
    }
    packets.push_back(p);
  }
  return packets;
}

struct TestRead {
  std::vector<JnlItem> items;
  std::string problem;
  std::vector<JnlSkipped> skipped;
};

// How a reader's items are taken: one at a time (the reference), in batches, or in turn.
enum class TestTake { Items, Batches, Mixed };

// Everything a reader gives for bytes fed in pieces of chunk bytes (0: all at once).
inline TestRead TestReadAll(const std::vector<uint8_t>& bytes, size_t chunk = 0,
                            TestTake take = TestTake::Items) {
  TestRead r;
  JnlReader reader;
  size_t fed = 0;
  JnlItem item;
  JnlBatch batch;
  for (bool batches = take == TestTake::Batches;; batches ^= take == TestTake::Mixed) {
    JnlStep step = batches ? reader.NextBatch(&batch) : reader.Next(&item);
    if (step == JnlStep::Item && !batches) {
      r.items.push_back(item);
    } else if (step == JnlStep::Item && batch.IsMark()) {
      r.items.push_back(batch.mark);
    } else if (step == JnlStep::Item) {
      for (size_t i = 0; i < batch.events.size(); ++i) r.items.push_back(batch.Item(i));
    } else if (step == JnlStep::End) {
      break;
    } else {
      size_t n = chunk == 0 ? bytes.size() - fed : std::min(chunk, bytes.size() - fed);
      reader.Feed(bytes.data() + fed, n);
      fed += n;
      if (fed == bytes.size()) reader.Finish();
    }
  }
  r.problem = reader.Problem();
  r.skipped = reader.Skipped();
  return r;
}

// What goes into a framer, one step at a time.
struct TestStep {
  enum Kind { Event, Mark, Through } kind;
  JnlEvent event;
  JnlMark mark;
  uint64_t ns = 0;  // Through
};

// A random stream: both ports, bytes at the character time, gaps, equal times across the
// ports, line conditions, marks of every kind, and times promised quiet.
inline std::vector<TestStep> TestRandomSteps(uint32_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  std::vector<TestStep> steps;
  uint64_t ns = 1000 + rng() % 100000;
  for (size_t i = 0; i < n; ++i) {
    switch (rng() % 6) {
      case 0:
        break;  // the same time again
      case 1:
      case 2:
        ns += 1042000;  // a character at 9600 Bd
        break;
      case 3:
        ns += rng() % 5000000;
        break;
      case 4:
        ns += rng() % 100;
        break;
      default:
        ns += rng() % 2000000000;
        break;
    }
    TestStep s{TestStep::Event, {}, {}, 0};
    uint64_t r = rng() % 100;
    if (r < 85) {
      static constexpr LineEvent kKinds[] = {LineEvent::Break, LineEvent::Framing,
                                             LineEvent::Parity, LineEvent::Overrun};
      LineEvent e = r < 80 ? LineEvent::Data : kKinds[r % 4];
      s.event = {static_cast<int>(1 + rng() % 2), ns, e,
                 static_cast<uint8_t>(e == LineEvent::Overrun ? 0 : rng())};
    } else if (r < 95) {
      s.kind = TestStep::Mark;
      s.mark.kind = static_cast<JnlMarkKind>(1 + rng() % static_cast<int>(JNL_LAST_MARK_KIND));
      s.mark.com = static_cast<int>(rng() % 3);
      s.mark.ns = ns;
      if (s.mark.kind == JnlMarkKind::LineChanged) {
        s.mark.line = {static_cast<uint32_t>(300u << (rng() % 9)), 7, 'E', 2};
        s.mark.byApplication = rng() % 2;
      }
      if (s.mark.kind == JnlMarkKind::EventsLost) {
        s.mark.loss = static_cast<JnlLoss>(1 + rng() % 3);
        s.mark.count = rng() % 100000;
      }
      if (s.mark.kind == JnlMarkKind::StoreLeftOut) s.mark.count = rng() % 100000;
      if (s.mark.kind == JnlMarkKind::Note) {
        static const char* const kTexts[] = {
            "Ventil \xC3\xB6"
            "ffnet",
            "a\tb\x07\x1B[2J", "\xE2\x82\xAC 5", "x"};
        s.mark.text = kTexts[rng() % 4];
      }
      if (s.mark.kind == JnlMarkKind::ModemLines) {
        s.mark.lines = static_cast<uint8_t>(rng() & (LINE_INPUTS | LINE_OUTPUTS));
        s.mark.changed = static_cast<uint8_t>(rng() & (LINE_INPUTS | LINE_OUTPUTS));
      }
    } else {
      s.kind = TestStep::Through;
      s.ns = ns + rng() % 10000000;
      ns = s.ns;
    }
    steps.push_back(s);
  }
  return steps;
}

inline uint64_t TestStepNs(const TestStep& s) {
  return s.kind == TestStep::Event ? s.event.ns : s.kind == TestStep::Mark ? s.mark.ns : s.ns;
}

inline void TestFeed(JnlFramer& f, const TestStep& s) {
  if (s.kind == TestStep::Event)
    f.Add(s.event.com, s.event.ns, s.event.event, s.event.byte);
  else if (s.kind == TestStep::Mark)
    f.AddMark(s.mark);
  else
    f.Through(s.ns);
}

// A whole journal of the steps: one section, ended at the last time.
inline std::vector<uint8_t> TestJournal(const std::vector<TestStep>& steps,
                                        const JnlSession& session = TestSession(),
                                        uint64_t gapNs = 3645833, uint32_t maxBytes = 1024) {
  JnlFramer f(session);
  f.SetFraming(1, gapNs, maxBytes);
  f.SetFraming(2, gapNs, maxBytes);
  f.BeginSection(0);
  uint64_t end = 0;
  for (const TestStep& s : steps) {
    TestFeed(f, s);
    end = std::max(end, TestStepNs(s));
  }
  f.EndSection(end);
  auto out = f.Output();
  return {out.begin(), out.end()};
}
