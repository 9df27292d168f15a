#include "pcapng/journal_framer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "pcapng/little_endian.h"

namespace {

struct Condition {
  uint8_t code;
  uint32_t errorFlags;
  bool hasByte;
  const char* text;
};

Condition ConditionOf(LineEvent event) {
  switch (event) {
    case LineEvent::Break:
      return {JNL_RTAC_BREAK, JNL_FLAG_SYMBOL_ERROR, true, "break"};
    case LineEvent::Framing:
      return {JNL_RTAC_FRAMING, JNL_FLAG_SYMBOL_ERROR, true, "framing error on "};
    case LineEvent::Parity:
      return {JNL_RTAC_PARITY, JNL_FLAG_CRC_ERROR, true, "parity error on "};
    case LineEvent::Overrun:
    case LineEvent::Data:
    case LineEvent::Modem:
      break;
  }
  return {JNL_RTAC_OVERFLOW, 0, false, "overrun"};
}

// Order of packets in the file: first event's time, then creation.
bool Before(uint64_t ns, uint64_t seq, uint64_t otherNs, uint64_t otherSeq) {
  return ns != otherNs ? ns < otherNs : seq < otherSeq;
}

}  // namespace

JnlFramer::JnlFramer(const JnlSession& session) : session_(session), nextEpochNs_(session.epochNs) {
  for (int com = 1; com <= 2; ++com)
    SetFraming(com, JnlDefaultGapNs(session.ports[com - 1].line), JNL_MAX_PACKET_DEFAULT);
}

void JnlFramer::SetFraming(int com, uint64_t gapNs, uint32_t maxBytes) {
  int i = com == 2 ? 1 : 0;
  framing_[i] = {gapNs, std::clamp<uint32_t>(maxBytes, 1, JNL_MAX_PACKET_BYTES)};
  Message& m = open_[i];
  if (m.open && m.bytes.size() >= framing_[i].maxBytes) Close(com);
}

void JnlFramer::SetLine(int com, const JnlLine& line) {
  session_.ports[com == 2 ? 1 : 0].line = line;
}

void JnlFramer::BeginSection(uint64_t ns) {
  if (inSection_) EndSection(ns);
  session_.epochNs = nextEpochNs_;
  JnlPutSectionHeader(session_, &out_);
  JnlPutInterface(session_, 1, &out_);
  JnlPutInterface(session_, 2, &out_);
  counts_[0] = counts_[1] = JnlCounts{};
  sectionStartNs_ = ns;
  inSection_ = true;
}

void JnlFramer::EndSection(uint64_t ns) {
  if (!inSection_) return;
  Flush();
  uint64_t start = session_.epochNs + sectionStartNs_;
  uint64_t end = session_.epochNs + std::max(ns, sectionStartNs_);
  for (int com = 1; com <= 2; ++com) JnlPutStatistics(com, counts_[com - 1], start, end, &out_);
  inSection_ = false;
}

void JnlFramer::Placed(uint64_t ns, int messagePort) {
  lastPlacedNs_ = ns;
  lastPlacedPort_ = messagePort;
  placedAny_ = true;
}

void JnlFramer::Add(int com, uint64_t ns, LineEvent event, uint8_t byte) {
  com = com == 2 ? 2 : 1;
  if (!inSection_) BeginSection(ns);
  ++counts_[com - 1].written;
  if (event == LineEvent::Modem) {
    AddModem(com, ns, byte);
    return;
  }
  if (JnlFraming::Ends(event)) {
    AddCondition(com, ns, event, byte);
    BoundWaiting();
    return;
  }
  Message& m = Port(com);
  const JnlFraming& rule = framing_[com - 1];
  if (m.open && !Continues(com, ns)) Close(com);
  if (!m.open) {
    m.open = true;
    m.firstNs = ns;
    m.seq = nextSeq_++;
    m.bytes.clear();
    m.times.clear();
    m.encoder.Start(ns, &m.times);
  } else {
    m.encoder.Add(ns);
  }
  m.lastNs = ns;
  m.bytes.push_back(byte);
  Placed(ns, com);
  if (rule.Full(m.bytes.size())) Close(com);
  BoundWaiting();
}

bool JnlFramer::Continues(int com, uint64_t ns) const {
  int i = com == 2 ? 1 : 0;
  const Message& m = open_[i];
  if (!m.open || framing_[i].Splits(m.lastNs, ns)) return false;
  // Equal times are read in file order: a byte at the ns of something placed elsewhere
  // since cannot join a message that the file holds before that.
  return !(placedAny_ && lastPlacedNs_ == ns && lastPlacedPort_ != i + 1);
}

void JnlFramer::AddCondition(int com, uint64_t ns, LineEvent event, uint8_t byte) {
  Close(com);  // the bytes before it are one message, those after it the next
  Condition c = ConditionOf(event);
  std::string comment = c.text;
  if (c.hasByte && event != LineEvent::Break) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    comment += hex;
  }
  JnlPacket p;
  p.com = com;
  p.wallNs = session_.epochNs + ns;
  p.eventCode = c.code;
  p.flags = JnlDirectionFlags(session_.ports[com - 1].role) | c.errorFlags;
  p.bytes = &byte;
  p.n = c.hasByte ? 1 : 0;
  p.comment = comment;
  std::vector<uint8_t> block;
  JnlPutPacket(p, &block);
  Finish(ns, nextSeq_++, std::move(block));
  Placed(ns, 0);
}

// The lines of a port that a modem mark tells: tap mode's device also has the DTR and RTS put
// on it.
static uint8_t PortLines(JnlRole role) {
  return role == JnlRole::Device ? LINE_INPUTS | LINE_OUTPUTS : LINE_INPUTS;
}

void JnlFramer::AddModem(int com, uint64_t ns, uint8_t byte) {
  JnlMark m;
  m.kind = JnlMarkKind::ModemLines;
  m.com = com;
  m.ns = ns;
  uint8_t mask = PortLines(session_.ports[com - 1].role);
  m.lines = byte & mask;
  int& last = modemLines_[com - 1];
  m.changed = (byte & LINE_FOUND) || last < 0 ? mask : (m.lines ^ last) & mask;
  last = m.lines;
  if (m.changed != 0) AddMark(m);
}

void JnlFramer::AddMark(const JnlMark& mark) {
  if (!inSection_) BeginSection(mark.ns);
  if (mark.kind == JnlMarkKind::LineChanged) {
    for (int com = 1; com <= 2; ++com)
      if (mark.com == 0 || mark.com == com) session_.ports[com - 1].line = mark.line;
  }
  if (mark.kind == JnlMarkKind::EventsLost) {
    JnlCounts& c = counts_[mark.com == 2 ? 1 : 0];  // a loss of both ports counts on COM1
    (mark.loss == JnlLoss::DeviceOverrun ? c.deviceLost : c.monitorLost) += mark.count;
  }
  std::string comment = JnlMarkText(mark);
  JnlPacket p;
  p.com = mark.com == 2 ? 2 : 1;
  p.wallNs = session_.epochNs + mark.ns;
  p.eventCode = mark.kind == JnlMarkKind::EventsLost ? JNL_RTAC_DATA_LOST : JNL_RTAC_STATUS;
  p.comment = comment;
  p.mark = &mark;
  if (mark.kind == JnlMarkKind::ModemLines) p.lines = mark.lines;
  std::vector<uint8_t> block;
  JnlPutPacket(p, &block);
  Finish(mark.ns, nextSeq_++, std::move(block));
  Placed(mark.ns, 0);
  BoundWaiting();
}

void JnlFramer::Through(uint64_t ns) {
  for (int com = 1; com <= 2; ++com) {
    const Message& m = Port(com);
    if (m.open && framing_[com - 1].Quiet(m.lastNs, ns)) Close(com);
  }
}

uint64_t JnlFramer::QuietNs() const {
  uint64_t least = UINT64_MAX;
  for (int i = 0; i < 2; ++i) {
    const Message& m = open_[i];
    uint64_t gap = framing_[i].gapNs;
    if (m.open)
      least = std::min(least, gap >= UINT64_MAX - 1 - m.lastNs ? UINT64_MAX : m.lastNs + gap + 1);
  }
  return least;
}

uint64_t JnlFramer::OpenSinceNs() const {
  uint64_t least = UINT64_MAX;
  for (const Message& m : open_)
    if (m.open) least = std::min(least, m.firstNs);
  return least;
}

void JnlFramer::EndBegunBefore(uint64_t ns) {
  for (int com = 1; com <= 2; ++com)
    if (Port(com).open && Port(com).firstNs < ns) Close(com);
}

void JnlFramer::Flush() {
  Close(1);
  Close(2);
  Release();
}

void JnlFramer::Close(int com) {
  Message& m = Port(com);
  if (!m.open) return;
  m.open = false;
  const JnlPortInfo& port = session_.ports[com - 1];
  JnlPacket p;
  p.com = com;
  p.wallNs = session_.epochNs + m.firstNs;
  p.eventCode = JnlDataEventCode(port.role);
  p.flags = JnlDirectionFlags(port.role);
  p.bytes = m.bytes.data();
  p.n = m.bytes.size();
  if (m.bytes.size() > 1) {
    m.encoder.Finish();
    p.times = m.times.data();
    p.timesBytes = m.times.size();
  }
  std::vector<uint8_t> block;
  JnlPutPacket(p, &block);
  Finish(m.firstNs, m.seq, std::move(block));
}

void JnlFramer::Finish(uint64_t firstNs, uint64_t seq, std::vector<uint8_t>&& block) {
  auto at = std::upper_bound(held_.begin(), held_.end(), std::pair{firstNs, seq},
                             [](const std::pair<uint64_t, uint64_t>& key, const Held& h) {
                               return Before(key.first, key.second, h.firstNs, h.seq);
                             });
  heldBytes_ += block.size();
  held_.insert(at, Held{firstNs, seq, std::move(block)});
  Release();
}

void JnlFramer::BoundWaiting() {
  if (heldBytes_ <= JNL_MAX_WAITING_BYTES) return;
  Close(1);
  Close(2);
}

void JnlFramer::Release() {
  while (!held_.empty()) {
    const Held& h = held_.front();
    for (const Message& m : open_)
      if (m.open && !Before(h.firstNs, h.seq, m.firstNs, m.seq)) return;
    out_.insert(out_.end(), h.block.begin(), h.block.end());
    heldBytes_ -= h.block.size();
    held_.pop_front();
  }
}

void JnlFramer::Consume(size_t bytes) {
  outStart_ = std::min(out_.size(), outStart_ + bytes);
  if (outStart_ == out_.size()) {
    out_.clear();
    outStart_ = 0;
  } else if (outStart_ > 65536 && outStart_ > out_.size() / 2) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outStart_));
    outStart_ = 0;
  }
}

std::span<const uint8_t> JnlFramer::NextBlock() const {
  std::span<const uint8_t> o = Output();
  if (o.size() < 8) return {};
  uint32_t length = JnlLe32(o.data() + 4);
  return length <= o.size() ? o.first(length) : std::span<const uint8_t>{};
}
