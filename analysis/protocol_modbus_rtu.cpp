// Modbus RTU: slave address, PDU, CRC-16 low byte first; a frame is at least 4 bytes.
#include <cstdio>

#include "analysis/modbus.h"
#include "analysis/protocol.h"
#include "core/modbus_check.h"

namespace {

constexpr size_t kShortest = 4;  // slave, function, CRC

uint16_t Sent(AnaBytes b) {
  return static_cast<uint16_t>(b[b.size() - 2] | b[b.size() - 1] << 8);
}

uint16_t Computed(AnaBytes b) {
  return ModbusCrc(b.data(), b.size() - 2);
}

bool Fits(AnaBytes b) {
  return b.size() >= kShortest && Sent(b) == Computed(b);
}

AnaBytes Pdu(AnaBytes b) {
  return b.subspan(1, b.size() - 3);
}

AnaDecoded Decode(AnaBytes b, AnaRole role) {
  if (b.size() < kShortest) {
    AnaDecoded d =
        AnaModbusDecode(b.empty() ? 0 : b[0], b.size() > 1 ? b.subspan(1, 1) : AnaBytes{}, role);
    d.check = AnaCheck::Bad;
    return d;
  }
  AnaDecoded d = AnaModbusDecode(b[0], Pdu(b), role);
  d.check = Sent(b) == Computed(b) ? AnaCheck::Ok : AnaCheck::Bad;
  return d;
}

void Summary(AnaBytes b, AnaRole role, std::string* out) {
  if (b.size() < kShortest) {
    char text[64];
    std::snprintf(text, sizeof text, "too short for a frame (%zu byte%s)", b.size(),
                  b.size() == 1 ? "" : "s");
    *out += text;
    return;
  }
  AnaModbusSummary(b[0], Pdu(b), role, out);
}

void Fields(AnaBytes b, AnaRole role, std::vector<std::string>* out) {
  char text[64];
  if (b.size() < kShortest) {
    std::snprintf(text, sizeof text, "too short for a frame: %zu bytes, at least 4", b.size());
    out->push_back(text);
    return;
  }
  AnaModbusFields(b[0], Pdu(b), role, out);
  uint16_t sent = Sent(b), computed = Computed(b);
  if (sent == computed) {
    std::snprintf(text, sizeof text, "crc 0x%04X ok", sent);
  } else {
    std::snprintf(text, sizeof text, "crc 0x%04X bad, the bytes give 0x%04X", sent, computed);
  }
  out->push_back(text);
}

}  // namespace

const AnaProtocol anaProtocolModbusRtu = {
    CfgProtocol::ModbusRtu,
    "modbus-rtu",
    "Modbus RTU",
    AnaEnding::Gap,
    true,
    Fits,
    Decode,
    Summary,
    Fields,
};
