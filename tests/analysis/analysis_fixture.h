// Traffic for the analysis tests: frames written as hex, Modbus RTU frames with their CRC,
// and a line that plays messages at its character time into a session, so that every stamp,
// silence and reply time is known exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/session.h"
#include "core/modbus_check.h"

// "11 03 00 6B" -> bytes; blanks between the pairs are optional.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// A Modbus RTU frame: slave 17 unless given, the PDU, the CRC low byte first.
inline std::vector<uint8_t> Rtu(const std::string& pdu, uint8_t slave = 17) {
  std::vector<uint8_t> f{slave};
  for (uint8_t b : Hex(pdu)) f.push_back(b);
  uint16_t crc = ModbusCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

inline std::vector<uint8_t> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kUs = 1000;

// A line at 9600 8N1 by default (a character: 1041667 ns) into a session. Times are where
// the next message's first character starts; each byte is stamped at the end of its
// character, one character time after the one before.
class TestLine {
 public:
  explicit TestLine(AnaConfig config = AnaConfig{}) : session(config) {}
  uint64_t CharNs(int com) const { return JnlCharTimeNs(session.Config().line[com - 1]); }

  // The message's first character starts `after` ns after the end of the last character.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t after = 10 * kMs) {
    uint64_t ns = end + after;
    for (uint8_t b : bytes) {
      ns += CharNs(com);
      Event(com, ns, LineEvent::Data, b);
    }
  }
  void Event(int com, uint64_t ns, LineEvent kind, uint8_t byte = 0) {
    AnaEvent e;
    e.number = number++;
    e.ns = ns;
    e.kind = kind;
    e.com = static_cast<uint8_t>(com);
    e.byte = byte;
    session.Add(e);
    end = ns;
  }
  // Quiet for ns after the last character.
  void Quiet(uint64_t ns) {
    end += ns;
    session.Through(end);
  }

  std::vector<const AnaMessage*> Messages() const {
    std::vector<const AnaMessage*> m;
    for (size_t i = 0; i < session.Count(); ++i) m.push_back(&session.At(i));
    return m;
  }
  std::vector<uint8_t> BytesOf(size_t i) const {
    AnaBytes b = session.Bytes(session.At(i));
    return {b.begin(), b.end()};
  }

  AnaSession session;
  uint64_t end = 1000 * kMs;  // the end of the last character
  uint64_t number = 0;
};

inline AnaConfig ConfigOf(CfgProtocol protocol, uint8_t master = 0) {
  AnaConfig c;
  c.protocol = protocol;
  c.master = master;
  return c;
}
