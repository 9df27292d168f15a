// The decoders against a table of frames: the examples of the Modbus application protocol's
// own text (every function KE-MIR names, request and answer), exceptions, malformed frames,
// CRC and LRC failures, the shortest and the longest frames; Modbus ASCII's framing; text
// lines; the table itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/protocol.h"
#include "analysis_fixture.h"

namespace {

struct Frame {
  const char* what;
  CfgProtocol protocol;
  std::vector<uint8_t> bytes;
  AnaRole role;
  AnaCheck check;
  std::string summary;
  bool exception = false;
};

constexpr AnaRole Q = AnaRole::Request, A = AnaRole::Answer;
constexpr CfgProtocol RTU = CfgProtocol::ModbusRtu, ASCII = CfgProtocol::ModbusAscii;
constexpr AnaCheck OK = AnaCheck::Ok, BAD = AnaCheck::Bad;

std::vector<uint8_t> Corrupted(std::vector<uint8_t> f, size_t at) {
  f[at] ^= 0x01;
  return f;
}

// The longest RTU frame a read gives: 125 registers, 255 bytes.
std::vector<uint8_t> LongestRead() {
  std::string pdu = "03 FA";
  for (int i = 0; i < 125; ++i) pdu += " 00 07";
  return Rtu(pdu);
}

std::string SevensTimes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? " 7" : ": 7";
  return s;
}

const std::vector<Frame>& Frames() {
  static const std::vector<Frame> frames = {
      // The application protocol's examples of each function (its PDUs, on slave 17).
      {"read coils", RTU, Rtu("01 00 13 00 13"), Q, OK, "slave 17 fn 1 read coils 19-37 (19)"},
      {"read coils answer", RTU, Rtu("01 03 CD 6B 05"), A, OK,
       "slave 17 fn 1 read coils, 3 bytes: CD 6B 05"},
      {"read discrete inputs", RTU, Rtu("02 00 C4 00 16"), Q, OK,
       "slave 17 fn 2 read discrete inputs 196-217 (22)"},
      {"read discrete inputs answer", RTU, Rtu("02 03 AC DB 35"), A, OK,
       "slave 17 fn 2 read discrete inputs, 3 bytes: AC DB 35"},
      {"read holding registers", RTU, Rtu("03 00 6B 00 03"), Q, OK,
       "slave 17 fn 3 read holding registers 107-109 (3)"},
      {"read holding registers answer", RTU, Rtu("03 06 02 2B 00 00 00 64"), A, OK,
       "slave 17 fn 3 read holding registers, 6 bytes: 555 0 100"},
      {"read input registers", RTU, Rtu("04 00 08 00 01"), Q, OK,
       "slave 17 fn 4 read input registers 8 (1)"},
      {"read input registers answer", RTU, Rtu("04 02 00 0A"), A, OK,
       "slave 17 fn 4 read input registers, 2 bytes: 10"},
      {"write single coil", RTU, Rtu("05 00 AC FF 00"), Q, OK,
       "slave 17 fn 5 write single coil 172 on"},
      {"write single coil answer", RTU, Rtu("05 00 AC FF 00"), A, OK,
       "slave 17 fn 5 write single coil 172 on"},
      {"write single register", RTU, Rtu("06 00 01 00 03"), Q, OK,
       "slave 17 fn 6 write single register 1 = 3"},
      {"read exception status", RTU, Rtu("07"), Q, OK, "slave 17 fn 7 read exception status"},
      {"read exception status answer", RTU, Rtu("07 6D"), A, OK,
       "slave 17 fn 7 read exception status: 0x6D"},
      {"diagnostics", RTU, Rtu("08 00 00 A5 37"), Q, OK,
       "slave 17 fn 8 diagnostics 0 return query data: A5 37"},
      {"get comm event counter", RTU, Rtu("0B"), Q, OK, "slave 17 fn 11 get comm event counter"},
      {"get comm event counter answer", RTU, Rtu("0B FF FF 01 08"), A, OK,
       "slave 17 fn 11 get comm event counter: status 0xFFFF, 264 events"},
      {"get comm event log", RTU, Rtu("0C"), Q, OK, "slave 17 fn 12 get comm event log"},
      {"get comm event log answer", RTU, Rtu("0C 08 00 00 01 08 01 21 20 00"), A, OK,
       "slave 17 fn 12 get comm event log, 8 bytes: status 0x0000, 264 events, 289 messages, "
       "2 in the log: 20 00"},
      {"write multiple coils", RTU, Rtu("0F 00 13 00 0A 02 CD 01"), Q, OK,
       "slave 17 fn 15 write multiple coils 19-28 (10): CD 01"},
      {"write multiple coils answer", RTU, Rtu("0F 00 13 00 0A"), A, OK,
       "slave 17 fn 15 write multiple coils 19-28 (10)"},
      {"write multiple registers", RTU, Rtu("10 00 01 00 02 04 00 0A 01 02"), Q, OK,
       "slave 17 fn 16 write multiple registers 1-2 (2): 10 258"},
      {"write multiple registers answer", RTU, Rtu("10 00 01 00 02"), A, OK,
       "slave 17 fn 16 write multiple registers 1-2 (2)"},
      {"report server id", RTU, Rtu("11"), Q, OK, "slave 17 fn 17 report server id"},
      {"report server id answer", RTU, Rtu("11 03 0A FF 00"), A, OK,
       "slave 17 fn 17 report server id, 3 bytes: 0A FF 00"},
      {"read file record", RTU, Rtu("14 0E 06 00 04 00 01 00 02 06 00 03 00 09 00 02"), Q, OK,
       "slave 17 fn 20 read file record, 14 bytes: file 4 record 1 (2), file 3 record 9 (2)"},
      {"read file record answer", RTU, Rtu("14 0C 05 06 0D FE 00 20 05 06 33 CD 00 40"), A, OK,
       "slave 17 fn 20 read file record, 12 bytes: 2 registers, 2 registers"},
      {"write file record", RTU, Rtu("15 0D 06 00 04 00 07 00 03 06 AF 04 BE 10 0D"), Q, OK,
       "slave 17 fn 21 write file record, 13 bytes: file 4 record 7 (3)"},
      {"mask write register", RTU, Rtu("16 00 04 00 F2 00 25"), Q, OK,
       "slave 17 fn 22 mask write register 4 and 0x00F2 or 0x0025"},
      {"read/write multiple registers", RTU, Rtu("17 00 03 00 06 00 0E 00 03 06 00 FF 00 FF 00 FF"),
       Q, OK,
       "slave 17 fn 23 read/write multiple registers read 3-8 (6), write 14-16 (3): 255 255 255"},
      {"read/write multiple registers answer", RTU,
       Rtu("17 0C 00 FE 0A CD 00 01 00 03 00 0D 00 FF"), A, OK,
       "slave 17 fn 23 read/write multiple registers, 12 bytes: 254 2765 1 3 13 255"},
      {"read fifo queue", RTU, Rtu("18 04 DE"), Q, OK, "slave 17 fn 24 read fifo queue 1246"},
      {"read fifo queue answer", RTU, Rtu("18 00 06 00 02 01 B8 12 84"), A, OK,
       "slave 17 fn 24 read fifo queue, 2 values: 440 4740"},
      {"read device identification", RTU, Rtu("2B 0E 01 00"), Q, OK,
       "slave 17 fn 43 encapsulated interface transport read device identification code 1 "
       "object 0"},
      {"read device identification answer", RTU,
       Rtu("2B 0E 01 01 00 00 03 00 03 41 42 43 01 02 50 43 02 01 31"), A, OK,
       "slave 17 fn 43 encapsulated interface transport read device identification code 1, "
       "conformity 0x01, 3 objects: 0 \"ABC\", 1 \"PC\", 2 \"1\""},
      // Exceptions: the function with its high bit set, the code and its name.
      {"exception 1", RTU, Rtu("81 01"), A, OK,
       "slave 17 fn 129 read coils exception 1 (illegal function)", true},
      {"exception 2", RTU, Rtu("84 02"), A, OK,
       "slave 17 fn 132 read input registers exception 2 (illegal data address)", true},
      {"exception 3", RTU, Rtu("83 03"), A, OK,
       "slave 17 fn 131 read holding registers exception 3 (illegal data value)", true},
      {"exception 4", RTU, Rtu("90 04"), A, OK,
       "slave 17 fn 144 write multiple registers exception 4 (server device failure)", true},
      {"exception 6", RTU, Rtu("85 06"), A, OK,
       "slave 17 fn 133 write single coil exception 6 (server device busy)", true},
      {"exception 11", RTU, Rtu("83 0B"), A, OK,
       "slave 17 fn 131 read holding registers exception 11 (gateway target device failed to "
       "respond)",
       true},
      {"unnamed exception", RTU, Rtu("83 07"), A, OK,
       "slave 17 fn 131 read holding registers exception 7 (unknown code)", true},
      // What does not fit.
      {"unnamed function", RTU, Rtu("41 01 02"), Q, OK, "slave 17 fn 65, 2 data bytes: 01 02"},
      {"read of the wrong length", RTU, Rtu("03 00 6B 00"), Q, OK,
       "slave 17 fn 3 read holding registers, malformed (3 data bytes)"},
      {"byte count that does not fit", RTU, Rtu("03 08 00 01"), A, OK,
       "slave 17 fn 3 read holding registers, malformed (3 data bytes)"},
      {"coil value neither on nor off", RTU, Rtu("05 00 01 12 34"), Q, OK,
       "slave 17 fn 5 write single coil 1 value 0x1234 (invalid)"},
      {"bad crc", RTU, Corrupted(Rtu("03 00 6B 00 03"), 7), Q, BAD,
       "slave 17 fn 3 read holding registers 107-109 (3)"},
      {"bad crc in the data", RTU, Corrupted(Rtu("03 00 6B 00 03"), 3), Q, BAD,
       "slave 17 fn 3 read holding registers 106-108 (3)"},
      {"shortest frame", RTU, Rtu("07"), Q, OK, "slave 17 fn 7 read exception status"},
      {"too short", RTU, Hex("11 07 41"), Q, BAD, "too short for a frame (3 bytes)"},
      {"one byte", RTU, Hex("11"), Q, BAD, "too short for a frame (1 byte)"},
      {"longest read", RTU, LongestRead(), A, OK,
       "slave 17 fn 3 read holding registers, 250 bytes" + SevensTimes(125)},
      // Modbus ASCII: the same PDU in hex pairs between ':' and CR LF, the LRC last.
      {"ascii read coils", ASCII, Text(":0B0100000010E4\r\n"), Q, OK,
       "slave 11 fn 1 read coils 0-15 (16)"},
      {"ascii lower case digits", ASCII, Text(":0b0100000010e4\r\n"), Q, OK,
       "slave 11 fn 1 read coils 0-15 (16)"},
      {"ascii exception", ASCII, Text(":118302\x36\x41\r\n"), A, OK,
       "slave 17 fn 131 read holding registers exception 2 (illegal data address)", true},
      {"ascii bad lrc", ASCII, Text(":0B0100000010E5\r\n"), Q, BAD,
       "slave 11 fn 1 read coils 0-15 (16)"},
      {"ascii without colon", ASCII, Text("0B0100000010E4\r\n"), Q, BAD,
       "not a frame: no colon at the start"},
      {"ascii without cr lf", ASCII, Text(":0B0100000010E4\r"), Q, BAD,
       "not a frame: no CR LF at the end"},
      {"ascii odd digits", ASCII, Text(":0B010000001E4\r\n"), Q, BAD,
       "not a frame: an odd number of hex digits"},
      {"ascii not hex", ASCII, Text(":0B01000000G0E4\r\n"), Q, BAD,
       "not a frame: a character that is not a hex digit"},
      {"ascii shortest", ASCII, Text(":1107E8\r\n"), Q, OK, "slave 17 fn 7 read exception status"},
      {"ascii too short", ASCII, Text(":11EF\r\n"), Q, BAD, "not a frame: too short for a frame"},
      // Text lines: no check, the control characters by their names.
      {"text line", CfgProtocol::Lines, Text("STATUS?\r\n"), Q, AnaCheck::None,
       "STATUS?<CR ><LF >"},
      {"text with a tab", CfgProtocol::Lines, Text("T=\t21.5\n"), A, AnaCheck::None,
       "T=<HT >21.5<LF >"},
      {"no protocol", CfgProtocol::None, Hex("01 02"), AnaRole::None, AnaCheck::None, ""},
  };
  return frames;
}

TEST(Protocols, DecodeTheTableOfFrames) {
  for (const Frame& f : Frames()) {
    SCOPED_TRACE(f.what);
    const AnaProtocol& p = AnaProtocolOf(f.protocol);
    AnaDecoded d = p.decode(f.bytes, f.role);
    EXPECT_EQ(d.check, f.check);
    EXPECT_EQ(d.exception, f.exception);
    std::string summary;
    p.summary(f.bytes, f.role, &summary);
    EXPECT_EQ(summary, f.summary);
    // Auto takes what is well formed for a protocol as that protocol's.
    if (p.fits) {
      bool fits = f.protocol == CfgProtocol::Lines || f.check == OK;
      EXPECT_EQ(p.fits(f.bytes), fits) << "fits";
    }
  }
}

TEST(Protocols, AKnownFullFrameHoldsItsCrc) {
  // Frames as device manuals print them, CRC included.
  for (const char* frame : {"01 06 00 01 00 03 98 0B", "01 10 00 01 00 02 04 00 0A 01 02 92 30",
                            "01 10 00 01 00 02 10 08", "01 03 00 00 00 02 C4 0B"}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(anaProtocolModbusRtu.decode(Hex(frame), Q).check, OK);
  }
}

TEST(Protocols, ARequestAndItsAnswerShareTheirKeyAndTheSlaveZeroIsABroadcast) {
  AnaDecoded request = anaProtocolModbusRtu.decode(Rtu("03 00 6B 00 03"), Q);
  AnaDecoded answer = anaProtocolModbusRtu.decode(Rtu("83 02"), A);
  AnaDecoded other = anaProtocolModbusRtu.decode(Rtu("83 02", 18), A);
  EXPECT_EQ(request.key, answer.key);
  EXPECT_NE(request.key, other.key);
  EXPECT_FALSE(request.broadcast);
  EXPECT_TRUE(anaProtocolModbusRtu.decode(Rtu("06 00 01 00 03", 0), Q).broadcast);
  // A master does not send exceptions: as a request the high bit is a function of its own.
  EXPECT_FALSE(anaProtocolModbusRtu.decode(Rtu("83 02"), Q).exception);
}

TEST(Protocols, FieldsNameEveryPartAndTheCheck) {
  std::vector<std::string> fields;
  anaProtocolModbusRtu.fields(Corrupted(Rtu("03 00 6B 00 03"), 7), Q, &fields);
  std::vector<std::string> want = {"slave 17", "function 3 read holding registers",
                                   "registers start 107", "quantity 3"};
  ASSERT_GE(fields.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 4), want);
  EXPECT_EQ(fields.back().substr(0, 6), "crc 0x");
  EXPECT_NE(fields.back().find(" bad, the bytes give 0x"), std::string::npos) << fields.back();
  fields.clear();
  anaProtocolModbusAscii.fields(Text(":0B0100000010E4\r\n"), Q, &fields);
  EXPECT_EQ(fields.back(), "lrc 0xE4 ok");
}

TEST(Protocols, TheTableIsInTheOrderOfTheSettingAndKnowsItsNames) {
  for (int i = 0; i < CFG_PROTOCOLS; ++i) {
    auto id = static_cast<CfgProtocol>(i);
    const AnaProtocol& p = AnaProtocolOf(id);
    EXPECT_EQ(p.id, id);
    CfgProtocol back;
    ASSERT_TRUE(AnaProtocolByName(p.name, &back));
    EXPECT_EQ(back, id);
  }
  CfgProtocol unused;
  EXPECT_FALSE(AnaProtocolByName("modbus", &unused));
  EXPECT_EQ(AnaProtocolNames(), "none|modbus-rtu|modbus-ascii|lines|auto");
  EXPECT_EQ(&AnaProtocolOf(static_cast<CfgProtocol>(9)), &anaProtocolNone);
}

}  // namespace
