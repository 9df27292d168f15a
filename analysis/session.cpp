#include "analysis/session.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kCompactBytes = 65536;  // a port's dead bytes before they are given back

uint64_t Before(uint64_t ns, uint64_t by) {
  return ns > by ? ns - by : 0;
}

}  // namespace

AnaConfig AnaConfigOf(const CfgAnalysis& s, const JnlLine& line) {
  AnaConfig c;
  if (static_cast<int>(s.protocol) < CFG_PROTOCOLS) c.protocol = s.protocol;
  if (s.gapKind == CfgGapKind::Chars) c.gap = {JnlGap::Chars, s.gapValue};
  if (s.gapKind == CfgGapKind::Micros) c.gap = {JnlGap::Fixed, uint64_t{s.gapValue} * 1000};
  if (s.master <= 2) c.master = s.master;
  if (s.answerTimeoutMs >= 1 && s.answerTimeoutMs <= CFG_ANSWER_TIMEOUT_MS_MAX)
    c.answerTimeoutNs = static_cast<uint64_t>(s.answerTimeoutMs) * 1000000u;
  c.line[0] = c.line[1] = line;
  return c;
}

AnaSession::AnaSession(const AnaConfig& config) : config_(config) {
  if (static_cast<int>(config_.protocol) >= CFG_PROTOCOLS) config_.protocol = CfgProtocol::Auto;
  if (config_.maxBytes == 0) config_.maxBytes = 1;
  if (config_.master > 2) config_.master = 0;
  SetLine(1, config_.line[0]);
  SetLine(2, config_.line[1]);
  master_ = config_.master;
  if (config_.protocol != CfgProtocol::Auto) {
    picked_ = true;
    pick_ = config_.protocol;
  }
  SetEnding();
}

void AnaSession::SetLine(int com, const JnlLine& line) {
  config_.line[Index(com)] = line;
  Port& p = port_[Index(com)];
  p.framing = JnlFramingOf(config_.gap, line, config_.maxBytes);
  p.charNs = JnlCharTimeNs(line);
}

AnaMessage* AnaSession::Message(uint64_t number) {
  if (number < firstNumber_ || number - firstNumber_ >= messages_.size()) return nullptr;
  return &messages_[number - firstNumber_];
}

int64_t AnaSession::IndexOf(uint64_t number) const {
  if (number < firstNumber_ || number - firstNumber_ >= messages_.size()) return -1;
  return static_cast<int64_t>(number - firstNumber_);
}

// Under auto messages end by the gap until it has picked.
void AnaSession::SetEnding() {
  ending_ = AnaProtocolOf(picked_ ? pick_ : CfgProtocol::None).ending;
}

bool AnaSession::EndsBefore(const Port& p, const AnaMessage& m, const AnaEvent& e) const {
  AnaEnding ending = ending_;
  if (ending == AnaEnding::Gap) return p.framing.Splits(m.lastNs, e.ns);
  if (e.ns < m.lastNs) return true;  // a message's times never run back
  if (p.lastByte == '\r' && e.byte != '\n') return true;
  return ending == AnaEnding::LineColon && e.byte == ':';
}

void AnaSession::Add(const AnaEvent& e) {
  if (e.kind == LineEvent::Modem) return;  // the lines come as marks: no part of a message
  int com = e.com == 2 ? 2 : 1;
  // What this event ends, ends first, so that it is decoded (and paired) before the
  // timeout is looked at and before what this event begins: the other port's message whose
  // gap has run out, and this port's when the event does not join it.
  Port& other = port_[Index(3 - com)];
  if (other.open && ending_ == AnaEnding::Gap) {
    const AnaMessage* m = other.message;
    if (m && other.framing.Quiet(m->lastNs, e.ns)) Close(3 - com);
  }
  Port& p = port_[Index(com)];
  if (p.open && !JnlFraming::Ends(e.kind)) {
    const AnaMessage* m = p.message;
    if (!m || EndsBefore(p, *m, e)) Close(com);
  }
  if (waiting_.any && !waiting_.timedOut) TimeOut(e.ns);  // most events: none waits
  if (JnlFraming::Ends(e.kind)) {
    AddCondition(e);
  } else {
    if (!p.open) Begin(e);
    AnaMessage& m = *p.message;
    Append(p, e.byte, e.ns);
    ++m.length;
    m.lastEvent = e.number;
    m.lastNs = e.ns;
    p.lastByte = e.byte;
    stats_[Index(com)].CountByte(e.ns);
    bool full = ending_ == AnaEnding::Gap ? p.framing.Full(m.length) : m.length >= config_.maxBytes;
    if (full) m.flags |= ANA_FULL;
    if (full || (ending_ != AnaEnding::Gap && e.byte == '\n')) Close(com);
  }
  lastNs_ = e.ns;
  anyEvent_ = true;
}

void AnaSession::Begin(const AnaEvent& e) {
  int com = e.com == 2 ? 2 : 1;
  Port& p = port_[Index(com)];
  AnaMessage m;
  m.number = firstNumber_ + messages_.size();
  m.firstEvent = m.lastEvent = e.number;
  m.firstNs = m.lastNs = e.ns;
  if (anyEvent_) m.silenceNs = Before(Before(e.ns, p.charNs), lastNs_);
  if (e.longSilence) m.flags |= ANA_LONG_SILENCE;
  m.bytesAt = p.Tail();
  m.com = static_cast<uint8_t>(com);
  m.kind = e.kind;
  p.owners.push_back({m.number, m.bytesAt});
  if (e.kind == LineEvent::Data) {
    m.flags |= ANA_OPEN;
    p.open = true;
    p.openNumber = m.number;
  }
  messages_.push_back(m);
  if (e.kind == LineEvent::Data) p.message = &messages_.back();  // a deque keeps it in place
}

void AnaSession::Append(Port& p, uint8_t byte, uint64_t ns) {
  p.bytes.push_back(byte);
  p.times.push_back(ns);
}

void AnaSession::AddCondition(const AnaEvent& e) {
  int com = e.com == 2 ? 2 : 1;
  Close(com);  // the bytes before it are one message, those after it the next
  Begin(e);
  AnaMessage& m = messages_.back();
  AnaPortStats& s = stats_[Index(com)];
  switch (e.kind) {
    case LineEvent::Framing:
    case LineEvent::Parity:
      Append(port_[Index(com)], e.byte, e.ns);
      m.length = 1;
      ++(e.kind == LineEvent::Framing ? s.framingErrors : s.parityErrors);
      break;
    case LineEvent::Break:
      ++s.breaks;
      break;
    default:
      ++s.overruns;
      break;
  }
}

void AnaSession::Close(int com) {
  Port& p = port_[Index(com)];
  if (!p.open) return;
  p.open = false;
  AnaMessage* m = p.message;
  p.message = nullptr;
  if (!m) return;  // left the store while it was open
  m->flags = static_cast<uint16_t>((m->flags & ~ANA_OPEN) | ANA_UNDECODED);
  ended_.insert(std::upper_bound(ended_.begin(), ended_.end(), m->number), m->number);
  DecodeEnded();
}

// Messages are decoded and paired in their order: one that ends while the other port's
// message begun before it is still open (a short answer after a request that may still
// grow) waits for that one.
void AnaSession::DecodeEnded() {
  uint64_t firstOpen = ANA_NONE;
  for (const Port& p : port_)
    if (p.open) firstOpen = std::min(firstOpen, p.openNumber);
  while (!ended_.empty() && ended_.front() < firstOpen) {
    uint64_t number = ended_.front();
    ended_.pop_front();
    if (AnaMessage* m = Message(number)) Ended(*m);
  }
}

void AnaSession::Ended(AnaMessage& m) {
  ++stats_[Index(m.com)].messages;
  if (config_.protocol != CfgProtocol::Auto) {
    Decode(m, config_.protocol);
    return;
  }
  CfgProtocol fit = AnaAutoClassify(Bytes(m));
  if (picked_) {
    Decode(m, fit != CfgProtocol::None ? fit : pick_);
    return;
  }
  m.flags |= ANA_UNDECODED;
  undecoded_.push_back(m.number);
  if (auto_.Count(fit)) Pick(auto_.Most());
}

void AnaSession::Pick(CfgProtocol protocol) {
  picked_ = true;
  pick_ = protocol;
  SetEnding();
  std::vector<uint64_t> waiting;
  waiting.swap(undecoded_);
  for (uint64_t number : waiting) {
    AnaMessage* m = Message(number);
    if (!m) continue;
    CfgProtocol fit = AnaAutoClassify(Bytes(*m));
    Decode(*m, fit != CfgProtocol::None ? fit : pick_);
  }
  TimeOut(lastNs_);
}

void AnaSession::Decode(AnaMessage& m, CfgProtocol protocol) {
  const AnaProtocol& p = AnaProtocolOf(protocol);
  m.flags &= static_cast<uint16_t>(~ANA_UNDECODED);
  m.protocol = p.id;
  if (p.pairs) Master(m, p);
  m.role = !p.pairs || master_ == 0 ? AnaRole::None
           : m.com == master_       ? AnaRole::Request
                                    : AnaRole::Answer;
  AnaDecoded d = p.decode(Bytes(m), m.role);
  m.check = d.check;
  AnaPortStats& s = stats_[Index(m.com)];
  if (d.check == AnaCheck::Bad) ++s.badChecks;
  if (d.exception) {
    m.flags |= ANA_EXCEPTION;
    ++s.exceptions;
  }
  if (m.role != AnaRole::None) Pair(m, d);
}

// Auto: the port that speaks first after a silence longer than the timeout is the
// master's; not a late answer, though, that matches the request still waiting.
void AnaSession::Master(const AnaMessage& m, const AnaProtocol& p) {
  if (config_.master != 0) return;
  bool afterSilence = m.silenceNs == ANA_NONE || m.silenceNs >= config_.answerTimeoutNs ||
                      (m.flags & ANA_LONG_SILENCE);
  if (!afterSilence || master_ == m.com) return;
  if (master_ != 0 && waiting_.any && waiting_.protocol == m.protocol &&
      p.decode(Bytes(m), AnaRole::Answer).key == waiting_.key)
    return;
  master_ = m.com;
}

void AnaSession::Pair(AnaMessage& m, const AnaDecoded& d) {
  uint64_t start = Before(m.firstNs, port_[Index(m.com)].charNs);
  TimeOut(start);
  if (m.role == AnaRole::Request) {
    if (waiting_.any && !waiting_.timedOut)
      if (AnaMessage* before = Message(waiting_.number)) Unanswered(*before);
    waiting_ = {};
    if (d.broadcast) {
      m.flags |= ANA_BROADCAST;
      return;
    }
    waiting_ = {true, m.number, m.lastNs, d.key, m.protocol, false};
    return;
  }
  if (!waiting_.any || waiting_.key != d.key || waiting_.protocol != m.protocol) {
    m.flags |= ANA_UNEXPECTED;
    return;
  }
  m.pair = waiting_.number;
  m.replyNs = Before(start, waiting_.lastNs);
  AnaMessage* request = Message(waiting_.number);
  if (request) request->pair = m.number;
  if (waiting_.timedOut || m.replyNs > config_.answerTimeoutNs) {
    m.flags |= ANA_LATE;
    if (!waiting_.timedOut && request) Unanswered(*request);
  }
  stats_[Index(m.com)].replies.Add(m.replyNs);
  waiting_ = {};
}

void AnaSession::Unanswered(AnaMessage& request) {
  if (request.flags & ANA_UNANSWERED) return;
  request.flags |= ANA_UNANSWERED;
  ++stats_[Index(request.com)].unanswered;
}

void AnaSession::TimeOut(uint64_t ns) {
  if (!waiting_.any || waiting_.timedOut) return;
  if (ns <= waiting_.lastNs || ns - waiting_.lastNs <= config_.answerTimeoutNs) return;
  // A message that began within the timeout may be the answer: it decides when it ends.
  uint64_t deadline = waiting_.lastNs + config_.answerTimeoutNs;
  for (const Port& p : port_) {
    const AnaMessage* m = p.message;
    if (m && Before(m->firstNs, p.charNs) <= deadline) return;
  }
  waiting_.timedOut = true;
  if (AnaMessage* request = Message(waiting_.number)) Unanswered(*request);
}

void AnaSession::CloseBoth() {
  // The one begun first ends first: it is decoded and paired first.
  bool firstOne = !port_[1].open || (port_[0].open && port_[0].openNumber < port_[1].openNumber);
  Close(firstOne ? 1 : 2);
  Close(firstOne ? 2 : 1);
}

void AnaSession::Through(uint64_t ns) {
  if (ending_ == AnaEnding::Gap) {
    bool quiet[2];
    for (int i = 0; i < 2; ++i) {
      const Port& p = port_[i];
      const AnaMessage* m = p.message;
      quiet[i] = m && p.framing.Quiet(m->lastNs, ns);
    }
    if (quiet[0] && quiet[1]) {
      CloseBoth();
    } else if (quiet[0] || quiet[1]) {
      Close(quiet[0] ? 1 : 2);
    }
  }
  TimeOut(ns);
}

void AnaSession::Finish() {
  CloseBoth();
  if (!picked_) Pick(auto_.Most());
  if (waiting_.any && !waiting_.timedOut)
    if (AnaMessage* request = Message(waiting_.number)) Unanswered(*request);
  waiting_ = {};
}

void AnaSession::Interrupt() {
  CloseBoth();
  waiting_ = {};
  anyEvent_ = false;  // the next message's silence is not known
}

size_t AnaSession::Settled() {
  while (settled_ < messages_.size()) {
    const AnaMessage& m = messages_[settled_];
    if (m.flags & (ANA_OPEN | ANA_UNDECODED)) break;
    if (waiting_.any && !waiting_.timedOut && waiting_.number == m.number) break;
    ++settled_;
  }
  return settled_;
}

void AnaSession::Drop(size_t n) {
  n = std::min(n, messages_.size());
  if (n == 0) return;
  messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n));
  firstNumber_ += n;
  for (Port& p : port_)
    if (p.open && p.openNumber < firstNumber_) p.message = nullptr;  // it left the store
  settled_ = settled_ > n ? settled_ - n : 0;
  TrimBytes();
}

void AnaSession::DropBefore(uint64_t event) {
  size_t n = 0;
  while (n < messages_.size() && messages_[n].firstEvent < event) ++n;
  Drop(n);
}

void AnaSession::TrimBytes() {
  for (Port& p : port_) {
    while (!p.owners.empty() && p.owners.front().first < firstNumber_) p.owners.pop_front();
    uint64_t keep = p.owners.empty() ? p.Tail() : p.owners.front().second;
    p.start += static_cast<size_t>(keep - p.base);
    p.base = keep;
    if (p.start == p.bytes.size()) {
      p.bytes.clear();
      p.times.clear();
      p.start = 0;
    } else if (p.start > kCompactBytes && p.start > p.bytes.size() / 2) {
      auto at = static_cast<std::ptrdiff_t>(p.start);
      p.bytes.erase(p.bytes.begin(), p.bytes.begin() + at);
      p.times.erase(p.times.begin(), p.times.begin() + at);
      p.start = 0;
    }
  }
}

AnaBytes AnaSession::Bytes(const AnaMessage& m) const {
  const Port& p = port_[Index(m.com)];
  if (m.bytesAt < p.base) return {};
  size_t at = p.start + static_cast<size_t>(m.bytesAt - p.base);
  if (at + m.length > p.bytes.size()) return {};
  return {p.bytes.data() + at, m.length};
}

std::span<const uint64_t> AnaSession::Times(const AnaMessage& m) const {
  const Port& p = port_[Index(m.com)];
  if (m.bytesAt < p.base) return {};
  size_t at = p.start + static_cast<size_t>(m.bytesAt - p.base);
  if (at + m.length > p.times.size()) return {};
  return {p.times.data() + at, m.length};
}

std::string AnaSession::Summary(const AnaMessage& m) const {
  std::string s;
  Summary(m, &s);
  return s;
}

void AnaSession::Summary(const AnaMessage& m, std::string* out) const {
  AnaBytes b = Bytes(m);
  char text[48];
  switch (m.kind) {
    case LineEvent::Data:
      if (!(m.flags & ANA_UNDECODED)) AnaProtocolOf(m.protocol).summary(b, m.role, out);
      break;
    case LineEvent::Break:
      out->append("break");
      break;
    case LineEvent::Framing:
    case LineEvent::Parity:
      std::snprintf(text, sizeof text, "%s error on 0x%02X",
                    m.kind == LineEvent::Framing ? "framing" : "parity", b.empty() ? 0 : b[0]);
      out->append(text);
      break;
    case LineEvent::Overrun:
      out->append("overrun");
      break;
    case LineEvent::Modem:  // never a message (Add passes them by)
      break;
  }
}

std::vector<std::string> AnaSession::Fields(const AnaMessage& m) const {
  std::vector<std::string> out;
  if (m.kind != LineEvent::Data) {
    out.push_back(Summary(m));
  } else if (!(m.flags & ANA_UNDECODED)) {
    AnaProtocolOf(m.protocol).fields(Bytes(m), m.role, &out);
  }
  return out;
}
