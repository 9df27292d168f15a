// The protocols and the session on arbitrary input. The first bytes choose the session's
// settings; the rest is both a message given to every protocol as a request, an answer and
// without a role (decode, fits, summary, fields), and a stream of events of both ports with
// gaps, line conditions and stamps that may run back. The session's messages must keep their
// order, account for every data byte once, hold their bytes, and all be settled at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/protocol.h"
#include "analysis/session.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void EveryProtocol(AnaBytes bytes) {
  for (int i = 0; i < CFG_PROTOCOLS; ++i) {
    const AnaProtocol& p = AnaProtocolOf(static_cast<CfgProtocol>(i));
    if (!p.decode) continue;
    for (AnaRole role : {AnaRole::None, AnaRole::Request, AnaRole::Answer}) {
      AnaDecoded d = p.decode(bytes, role);
      // A protocol that fits a message checks it ok, or has no check at all.
      if (p.fits && p.fits(bytes)) Check(d.check != AnaCheck::Bad);
      std::string summary;
      p.summary(bytes, role, &summary);
      std::vector<std::string> fields;
      p.fields(bytes, role, &fields);
      for (const std::string& f : fields) Check(!f.empty());
    }
  }
}

AnaConfig ConfigOf(const uint8_t* data, size_t size) {
  AnaConfig c;
  if (size < 4) return c;
  c.protocol = static_cast<CfgProtocol>(data[0] % CFG_PROTOCOLS);
  c.master = data[1] % 3;
  c.maxBytes = 1 + data[2] % 40;
  c.gap = data[3] & 1 ? JnlGap{JnlGap::Fixed, uint64_t{data[3]} * 20000} : JnlGap{};
  c.answerTimeoutNs = (1 + data[3] % 7) * 3000000ull;
  c.line[0] = {static_cast<uint32_t>(data[1] & 4 ? 115200 : 9600), 8, 'N', 1};
  c.line[1] = c.line[0];
  return c;
}

void Stream(const uint8_t* data, size_t size) {
  AnaSession s(ConfigOf(data, size));
  uint64_t ns = 1000000, bytes = 0, events = 0;
  size_t dropped = 0;
  for (size_t i = 4; i + 1 < size; i += 2) {
    uint8_t how = data[i], byte = data[i + 1];
    AnaEvent e;
    e.number = events++;
    e.com = how & 1 ? 2 : 1;
    switch (how >> 5) {
      case 0:
        ns += static_cast<uint64_t>(how & 31) * 400000;  // a pause, up to 12 ms
        break;
      case 1:
        ns -= std::min<uint64_t>(ns, 50000);  // a stamp that runs back
        break;
      default:
        ns += 80000 + static_cast<uint64_t>(how & 30) * 1000;
    }
    e.ns = ns;
    e.kind = how == 0x42 ? LineEvent::Break : how == 0x44 ? LineEvent::Parity : LineEvent::Data;
    e.byte = byte;
    bytes += e.kind == LineEvent::Data;
    s.Add(e);
    if (how == 0xFE) s.Through(ns + 2000000000);
    if (how == 0xFD && s.Count() > 2) {  // forget some, as an output that wrote them does
      size_t n = s.Settled();
      for (size_t k = 0; k < n; ++k) dropped += s.At(k).IsData() ? s.At(k).length : 0;
      s.Drop(n);
    }
  }
  s.Finish();
  Check(s.Settled() == s.Count());
  uint64_t counted = dropped;
  for (size_t i = 0; i < s.Count(); ++i) {
    const AnaMessage& m = s.At(i);
    Check(m.number == s.FirstNumber() + i);
    Check(!(m.flags & (ANA_OPEN | ANA_UNDECODED)));
    Check(s.Bytes(m).size() == m.length && s.Times(m).size() == m.length);
    if (i > 0) Check(s.At(i - 1).firstEvent < m.firstEvent);
    if (m.IsData()) counted += m.length;
    if (m.pair != ANA_NONE && s.IndexOf(m.pair) >= 0) Check(s.At(s.IndexOf(m.pair)).com != m.com);
    s.Summary(m);
    s.Fields(m);
  }
  Check(counted == bytes);
  Check(s.Stats(1).bytes + s.Stats(2).bytes == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EveryProtocol(AnaBytes(data, size));
  Stream(data, size);
  return 0;
}
