// The Modbus PDU (function code and data) as both serial framings carry it: names of the
// functions and exceptions, the summary of a request or an answer, its fields, and what
// pairing needs. Modbus RTU and Modbus ASCII each take off their own framing and check
// (protocol_modbus_rtu.cpp, protocol_modbus_ascii.cpp) and hand the rest to this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/protocol.h"

// "read holding registers"; nullptr for a function KE-MIR does not name.
const char* AnaModbusFunctionName(uint8_t function);
// "illegal data address"; nullptr for a code the protocol does not name.
const char* AnaModbusExceptionName(uint8_t code);

// Slave, exception, broadcast and the pairing key of a frame (slave address and PDU).
AnaDecoded AnaModbusDecode(uint8_t slave, AnaBytes pdu, AnaRole role);
// "slave 17 fn 3 read holding registers 0-3 (4)", "slave 17 fn 131 read holding registers
// exception 2 (illegal data address)": appended to *summary. A PDU whose length does not fit
// its function says so ("malformed, 3 data bytes").
void AnaModbusSummary(uint8_t slave, AnaBytes pdu, AnaRole role, std::string* summary);
// The same as fields, one a line.
void AnaModbusFields(uint8_t slave, AnaBytes pdu, AnaRole role, std::vector<std::string>* out);
