// AnaProtocol: what turns a message into a check and a summary. One file per protocol
// (protocol_none.cpp, protocol_modbus_rtu.cpp, protocol_modbus_ascii.cpp,
// protocol_lines.cpp) behind this one interface, registered in one table
// (protocols.cpp) in the order of CfgProtocol; a new protocol is one file and one row.
// Framing, pairing, search and statistics stand on top of it and know no protocol by name.
// Auto has a row of its own without functions: it takes, per message, the first row whose
// fits holds, in table order (analysis/protocol_auto.h).
//
// The functions are pure: the message's bytes and its role (from the direction) in, values
// and text out. Texts are code page 437; the summaries of the Modbus protocols are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/message.h"
#include "core/analysis_settings.h"

using AnaBytes = std::span<const uint8_t>;

// What a protocol makes of one message.
struct AnaDecoded {
  AnaCheck check = AnaCheck::None;
  bool exception = false;  // an exception answer
  bool broadcast = false;  // a request no one answers (Modbus: slave 0)
  // A request and its answer have the same key (Modbus: the slave and the function without
  // its exception bit); an answer pairs with the waiting request only when the keys match.
  uint32_t key = 0;
};

// Where a protocol's messages end: by the framing rule (a silence longer than the frame
// gap), or at the end of a line (after LF; after CR when the next byte is not LF); with
// LineColon also before a ':' that begins the next frame. The maximum length and a line
// condition end a message under every protocol.
enum class AnaEnding : uint8_t { Gap, Line, LineColon };

struct AnaProtocol {
  CfgProtocol id;
  const char* name;   // on the command line and in the settings file: "modbus-rtu"
  const char* title;  // for the screen: "Modbus RTU"
  AnaEnding ending;
  bool pairs;  // requests and answers are told apart by direction and paired
  // Auto takes a message for this protocol when fits holds (a CRC that holds); null: never.
  bool (*fits)(AnaBytes bytes);
  AnaDecoded (*decode)(AnaBytes bytes, AnaRole role);
  // One line: what the message asks or answers ("slave 17 fn 3 read holding registers
  // 0-3 (4)"), appended to *out.
  void (*summary)(AnaBytes bytes, AnaRole role, std::string* out);
  // The decoded fields, one a line ("slave 17", "function 3 read holding registers", ...),
  // appended to *out: the window that shows the whole message.
  void (*fields)(AnaBytes bytes, AnaRole role, std::vector<std::string>* out);
};

// The row of a protocol (any value outside the table is taken as None).
const AnaProtocol& AnaProtocolOf(CfgProtocol id);
// The protocol of a name ("none", "modbus-rtu", "modbus-ascii", "lines", "auto").
bool AnaProtocolByName(std::string_view name, CfgProtocol* id);
// "none|modbus-rtu|modbus-ascii|lines|auto", for a usage text.
std::string AnaProtocolNames();

// The rows, each in its own file.
extern const AnaProtocol anaProtocolNone;
extern const AnaProtocol anaProtocolModbusRtu;
extern const AnaProtocol anaProtocolModbusAscii;
extern const AnaProtocol anaProtocolLines;
extern const AnaProtocol anaProtocolAuto;
