// Modbus ASCII: ':', the slave address, the PDU and the LRC as hex pairs, CR LF.
#include <cstdio>

#include "analysis/modbus.h"
#include "analysis/protocol.h"
#include "core/modbus_check.h"

namespace {

struct Frame {
  const char* fault = nullptr;  // why it is no frame, or nullptr
  std::vector<uint8_t> bytes;   // slave, PDU, LRC
  bool lrcHolds = false;
};

int Hex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Frame Parse(AnaBytes b) {
  Frame f;
  if (b.empty() || b[0] != ':') {
    f.fault = "no colon at the start";
    return f;
  }
  size_t end = b.size();
  if (end < 3 || b[end - 2] != '\r' || b[end - 1] != '\n') {
    f.fault = "no CR LF at the end";
    return f;
  }
  size_t digits = end - 3;
  if (digits % 2) {
    f.fault = "an odd number of hex digits";
    return f;
  }
  for (size_t i = 1; i + 1 < end - 1; i += 2) {
    int hi = Hex(b[i]), lo = Hex(b[i + 1]);
    if (hi < 0 || lo < 0) {
      f.fault = "a character that is not a hex digit";
      return f;
    }
    f.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (f.bytes.size() < 3) {
    f.fault = "too short for a frame";
    return f;
  }
  f.lrcHolds = ModbusLrc(f.bytes.data(), f.bytes.size() - 1) == f.bytes.back();
  return f;
}

AnaBytes Pdu(const Frame& f) {
  return AnaBytes(f.bytes).subspan(1, f.bytes.size() - 2);
}

bool Fits(AnaBytes b) {
  return !b.empty() && b[0] == ':' && Parse(b).lrcHolds;
}

AnaDecoded Decode(AnaBytes b, AnaRole role) {
  Frame f = Parse(b);
  if (f.fault) {
    AnaDecoded d;
    d.check = AnaCheck::Bad;
    return d;
  }
  AnaDecoded d = AnaModbusDecode(f.bytes[0], Pdu(f), role);
  d.check = f.lrcHolds ? AnaCheck::Ok : AnaCheck::Bad;
  return d;
}

void Summary(AnaBytes b, AnaRole role, std::string* out) {
  Frame f = Parse(b);
  if (f.fault) {
    *out += "not a frame: ";
    *out += f.fault;
    return;
  }
  AnaModbusSummary(f.bytes[0], Pdu(f), role, out);
}

void Fields(AnaBytes b, AnaRole role, std::vector<std::string>* out) {
  Frame f = Parse(b);
  if (f.fault) {
    out->push_back(std::string("not a frame: ") + f.fault);
    return;
  }
  AnaModbusFields(f.bytes[0], Pdu(f), role, out);
  char text[64];
  uint8_t computed = ModbusLrc(f.bytes.data(), f.bytes.size() - 1);
  if (f.lrcHolds) {
    std::snprintf(text, sizeof text, "lrc 0x%02X ok", computed);
  } else {
    std::snprintf(text, sizeof text, "lrc 0x%02X bad, the bytes give 0x%02X", f.bytes.back(),
                  computed);
  }
  out->push_back(text);
}

}  // namespace

const AnaProtocol anaProtocolModbusAscii = {
    CfgProtocol::ModbusAscii,
    "modbus-ascii",
    "Modbus ASCII",
    AnaEnding::LineColon,
    true,
    Fits,
    Decode,
    Summary,
    Fields,
};
