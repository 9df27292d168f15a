#include "analysis/modbus.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct Name {
  uint8_t code;
  const char* name;
};

// The public function codes of the application protocol.
constexpr Name kFunctions[] = {
    {1, "read coils"},
    {2, "read discrete inputs"},
    {3, "read holding registers"},
    {4, "read input registers"},
    {5, "write single coil"},
    {6, "write single register"},
    {7, "read exception status"},
    {8, "diagnostics"},
    {11, "get comm event counter"},
    {12, "get comm event log"},
    {15, "write multiple coils"},
    {16, "write multiple registers"},
    {17, "report server id"},
    {20, "read file record"},
    {21, "write file record"},
    {22, "mask write register"},
    {23, "read/write multiple registers"},
    {24, "read fifo queue"},
    {43, "encapsulated interface transport"},
};

constexpr Name kExceptions[] = {
    {1, "illegal function"},
    {2, "illegal data address"},
    {3, "illegal data value"},
    {4, "server device failure"},
    {5, "acknowledge"},
    {6, "server device busy"},
    {8, "memory parity error"},
    {10, "gateway path unavailable"},
    {11, "gateway target device failed to respond"},
};

constexpr Name kDiagnostics[] = {
    {0, "return query data"},
    {1, "restart communications option"},
    {2, "return diagnostic register"},
    {3, "change ascii input delimiter"},
    {4, "force listen only mode"},
    {10, "clear counters and diagnostic register"},
    {11, "return bus message count"},
    {12, "return bus communication error count"},
    {13, "return bus exception error count"},
    {14, "return server message count"},
    {15, "return server no response count"},
    {16, "return server nak count"},
    {17, "return server busy count"},
    {18, "return bus character overrun count"},
    {20, "clear overrun counter and flag"},
};

template <size_t N>
const char* Find(const Name (&table)[N], unsigned code) {
  for (const Name& n : table)
    if (n.code == code) return n.name;
  return nullptr;
}

// The summary and the fields are written by the same code: each part goes to the summary
// (a running line) or becomes a field, whichever is asked for.
class Out {
 public:
  Out(std::string* summary, std::vector<std::string>* fields)
      : summary_(summary), fields_(fields) {}
  bool Fields() const { return fields_ != nullptr; }

  // Text for the summary line.
  __attribute__((format(printf, 2, 3))) void S(const char* format, ...) {
    if (!summary_) return;
    va_list args;
    va_start(args, format);
    Append(summary_, format, args);
    va_end(args);
  }
  // One field line.
  __attribute__((format(printf, 2, 3))) void F(const char* format, ...) {
    if (!fields_) return;
    std::string line;
    va_list args;
    va_start(args, format);
    Append(&line, format, args);
    va_end(args);
    fields_->push_back(std::move(line));
  }

 private:
  static void Append(std::string* to, const char* format, va_list args) {
    char text[160];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n > 0) to->append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
  }
  std::string* summary_;
  std::vector<std::string>* fields_;
};

unsigned Word(const uint8_t* p) {
  return static_cast<unsigned>(p[0] << 8 | p[1]);
}

// "19-37 (19)": the first address, the last, how many.
void Range(Out& o, const char* what, unsigned start, unsigned quantity) {
  if (quantity <= 1) {
    o.S(" %u (%u)", start, quantity);
  } else {
    o.S(" %u-%u (%u)", start, start + quantity - 1, quantity);
  }
  o.F("%s start %u", what, start);
  o.F("quantity %u", quantity);
}

void Malformed(Out& o, size_t n) {
  o.S(", malformed (%zu data bytes)", n);
  o.F("malformed: %zu data bytes", n);
}

void HexBytes(Out& o, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) o.S("%s%02X", i ? " " : ": ", p[i]);
  if (!o.Fields()) return;
  for (size_t i = 0; i < n; i += 16) {
    std::string line;
    char hex[4];
    for (size_t j = i; j < n && j < i + 16; ++j) {
      std::snprintf(hex, sizeof hex, "%s%02X", j > i ? " " : "", p[j]);
      line += hex;
    }
    o.F("data %s", line.c_str());
  }
}

void Registers(Out& o, const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned v = Word(p + i);
    o.S("%s%u", i ? " " : ": ", v);
    o.F("value %zu: %u (0x%04X)", i / 2 + 1, v, v);
  }
}

// A byte count and the bytes it counts, which must be all that follow.
bool Counted(Out& o, const uint8_t* d, size_t n, size_t* count) {
  if (n < 1 || d[0] != n - 1) {
    Malformed(o, n);
    return false;
  }
  *count = d[0];
  o.S(", %zu bytes", *count);
  o.F("byte count %zu", *count);
  return true;
}

void ReadRequest(Out& o, const uint8_t* d, size_t n, const char* what) {
  if (n != 4) return Malformed(o, n);
  Range(o, what, Word(d), Word(d + 2));
}

void ReadBitsAnswer(Out& o, const uint8_t* d, size_t n) {
  size_t count;
  if (Counted(o, d, n, &count)) HexBytes(o, d + 1, count);
}

void ReadRegistersAnswer(Out& o, const uint8_t* d, size_t n) {
  size_t count;
  if (!Counted(o, d, n, &count)) return;
  if (count % 2) return Malformed(o, n);
  Registers(o, d + 1, count);
}

void WriteCoil(Out& o, const uint8_t* d, size_t n) {
  if (n != 4) return Malformed(o, n);
  unsigned value = Word(d + 2);
  const char* state = value == 0xFF00 ? "on" : value == 0 ? "off" : nullptr;
  o.S(" %u", Word(d));
  o.F("coil %u", Word(d));
  if (state) {
    o.S(" %s", state);
    o.F("value 0x%04X %s", value, state);
  } else {
    o.S(" value 0x%04X (invalid)", value);
    o.F("value 0x%04X invalid (0xFF00 on, 0x0000 off)", value);
  }
}

void WriteRegister(Out& o, const uint8_t* d, size_t n) {
  if (n != 4) return Malformed(o, n);
  o.S(" %u = %u", Word(d), Word(d + 2));
  o.F("register %u", Word(d));
  o.F("value %u (0x%04X)", Word(d + 2), Word(d + 2));
}

void Diagnostics(Out& o, const uint8_t* d, size_t n) {
  if (n < 2) return Malformed(o, n);
  unsigned sub = Word(d);
  const char* name = Find(kDiagnostics, sub);
  o.S(" %u%s%s", sub, name ? " " : "", name ? name : "");
  o.F("sub-function %u%s%s", sub, name ? " " : "", name ? name : "");
  HexBytes(o, d + 2, n - 2);
}

void EventCounter(Out& o, const uint8_t* d, size_t n) {
  if (n != 4) return Malformed(o, n);
  o.S(": status 0x%04X, %u events", Word(d), Word(d + 2));
  o.F("status 0x%04X", Word(d));
  o.F("event count %u", Word(d + 2));
}

void EventLog(Out& o, const uint8_t* d, size_t n) {
  size_t count;
  if (!Counted(o, d, n, &count)) return;
  if (count < 6) return Malformed(o, n);
  o.S(": status 0x%04X, %u events, %u messages", Word(d + 1), Word(d + 3), Word(d + 5));
  o.F("status 0x%04X", Word(d + 1));
  o.F("event count %u", Word(d + 3));
  o.F("message count %u", Word(d + 5));
  if (count > 6) {
    o.S(", %zu in the log", count - 6);
    HexBytes(o, d + 7, count - 6);
  }
}

void WriteCoilsRequest(Out& o, const uint8_t* d, size_t n) {
  if (n < 5 || d[4] != n - 5 || (Word(d + 2) + 7) / 8 != d[4]) return Malformed(o, n);
  Range(o, "coils", Word(d), Word(d + 2));
  o.F("byte count %u", d[4]);
  HexBytes(o, d + 5, d[4]);
}

void WriteRegistersRequest(Out& o, const uint8_t* d, size_t n) {
  if (n < 5 || d[4] != n - 5 || Word(d + 2) * 2u != d[4]) return Malformed(o, n);
  Range(o, "registers", Word(d), Word(d + 2));
  o.F("byte count %u", d[4]);
  Registers(o, d + 5, d[4]);
}

void WriteMultipleAnswer(Out& o, const uint8_t* d, size_t n, const char* what) {
  if (n != 4) return Malformed(o, n);
  Range(o, what, Word(d), Word(d + 2));
}

// Sub-requests of a file record request: reference type, file, record, length (7 bytes),
// with the record data itself when it is a write.
void FileRecords(Out& o, const uint8_t* d, size_t n, bool write) {
  size_t count;
  if (!Counted(o, d, n, &count)) return;
  const uint8_t* p = d + 1;
  const uint8_t* end = p + count;
  for (int i = 1; p < end; ++i) {
    if (end - p < 7 || p[0] != 6) return Malformed(o, n);
    unsigned file = Word(p + 1), record = Word(p + 3), length = Word(p + 5);
    size_t data = write ? 2u * length : 0;
    if (static_cast<size_t>(end - p - 7) < data) return Malformed(o, n);
    o.S("%s file %u record %u (%u)", i == 1 ? ":" : ",", file, record, length);
    o.F("sub-request %d: file %u, record %u, %u registers", i, file, record, length);
    p += 7 + data;
  }
}

void ReadFileAnswer(Out& o, const uint8_t* d, size_t n) {
  size_t count;
  if (!Counted(o, d, n, &count)) return;
  const uint8_t* p = d + 1;
  const uint8_t* end = p + count;
  for (int i = 1; p < end; ++i) {
    if (end - p < 2 || p[0] < 1 || p[0] % 2 == 0 || p[1] != 6 || end - p < 1 + p[0])
      return Malformed(o, n);
    o.S("%s %u registers", i == 1 ? ":" : ",", (p[0] - 1u) / 2);
    o.F("sub-response %d: %u registers", i, (p[0] - 1u) / 2);
    p += 1 + p[0];
  }
}

void MaskWrite(Out& o, const uint8_t* d, size_t n) {
  if (n != 6) return Malformed(o, n);
  o.S(" %u and 0x%04X or 0x%04X", Word(d), Word(d + 2), Word(d + 4));
  o.F("register %u", Word(d));
  o.F("and mask 0x%04X", Word(d + 2));
  o.F("or mask 0x%04X", Word(d + 4));
}

void ReadWriteRequest(Out& o, const uint8_t* d, size_t n) {
  if (n < 9 || d[8] != n - 9 || Word(d + 6) * 2u != d[8]) return Malformed(o, n);
  o.S(" read");
  Range(o, "read", Word(d), Word(d + 2));
  o.S(", write");
  Range(o, "write", Word(d + 4), Word(d + 6));
  o.F("byte count %u", d[8]);
  Registers(o, d + 9, d[8]);
}

void FifoRequest(Out& o, const uint8_t* d, size_t n) {
  if (n != 2) return Malformed(o, n);
  o.S(" %u", Word(d));
  o.F("fifo pointer address %u", Word(d));
}

void FifoAnswer(Out& o, const uint8_t* d, size_t n) {
  if (n < 4 || Word(d) != n - 2 || Word(d + 2) * 2u != n - 4) return Malformed(o, n);
  o.S(", %u values", Word(d + 2));
  o.F("byte count %u", Word(d));
  o.F("fifo count %u", Word(d + 2));
  Registers(o, d + 4, n - 4);
}

void ServerId(Out& o, const uint8_t* d, size_t n) {
  size_t count;
  if (Counted(o, d, n, &count)) HexBytes(o, d + 1, count);
}

// Text of a device identification object: its printable characters, others as '.'.
std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' ? char(p[i]) : '.';
  return s;
}

void Encapsulated(Out& o, const uint8_t* d, size_t n, AnaRole role) {
  if (n < 1) return Malformed(o, n);
  if (d[0] != 14) {
    o.S(", mei %u", d[0]);
    o.F("mei type %u", d[0]);
    HexBytes(o, d + 1, n - 1);
    return;
  }
  o.S(" read device identification");
  o.F("mei type 14 read device identification");
  if (role != AnaRole::Answer) {
    if (n != 3) return Malformed(o, n);
    o.S(" code %u object %u", d[1], d[2]);
    o.F("read device id code %u", d[1]);
    o.F("object id %u", d[2]);
    return;
  }
  if (n < 6) return Malformed(o, n);
  o.S(" code %u, conformity 0x%02X, %u objects", d[1], d[2], d[5]);
  o.F("read device id code %u", d[1]);
  o.F("conformity level 0x%02X", d[2]);
  o.F("more follows 0x%02X, next object id %u", d[3], d[4]);
  const uint8_t* p = d + 6;
  const uint8_t* end = d + n;
  for (unsigned i = 0; i < d[5]; ++i) {
    if (end - p < 2 || end - p - 2 < p[1]) return Malformed(o, n);
    std::string text = Printable(p + 2, p[1]);
    o.S("%s %u \"%s\"", i ? "," : ":", p[0], text.c_str());
    o.F("object %u: \"%s\"", p[0], text.c_str());
    p += 2 + p[1];
  }
  if (p != end) Malformed(o, n);
}

// The function's own part: what it asks (a request) or answers.
void Function(Out& o, uint8_t function, const uint8_t* d, size_t n, AnaRole role) {
  bool answer = role == AnaRole::Answer;
  switch (function) {
    case 1:
      return answer ? ReadBitsAnswer(o, d, n) : ReadRequest(o, d, n, "coils");
    case 2:
      return answer ? ReadBitsAnswer(o, d, n) : ReadRequest(o, d, n, "inputs");
    case 3:
    case 4:
      return answer ? ReadRegistersAnswer(o, d, n) : ReadRequest(o, d, n, "registers");
    case 5:
      return WriteCoil(o, d, n);
    case 6:
      return WriteRegister(o, d, n);
    case 7:
      if (!answer) return n ? Malformed(o, n) : void();
      if (n != 1) return Malformed(o, n);
      o.S(": 0x%02X", d[0]);
      o.F("output data 0x%02X", d[0]);
      return;
    case 8:
      return Diagnostics(o, d, n);
    case 11:
      return answer ? EventCounter(o, d, n) : n ? Malformed(o, n) : void();
    case 12:
      return answer ? EventLog(o, d, n) : n ? Malformed(o, n) : void();
    case 15:
      return answer ? WriteMultipleAnswer(o, d, n, "coils") : WriteCoilsRequest(o, d, n);
    case 16:
      return answer ? WriteMultipleAnswer(o, d, n, "registers") : WriteRegistersRequest(o, d, n);
    case 17:
      return answer ? ServerId(o, d, n) : n ? Malformed(o, n) : void();
    case 20:
      return answer ? ReadFileAnswer(o, d, n) : FileRecords(o, d, n, false);
    case 21:
      return FileRecords(o, d, n, true);
    case 22:
      return MaskWrite(o, d, n);
    case 23:
      return answer ? ReadRegistersAnswer(o, d, n) : ReadWriteRequest(o, d, n);
    case 24:
      return answer ? FifoAnswer(o, d, n) : FifoRequest(o, d, n);
    case 43:
      return Encapsulated(o, d, n, role);
    default:
      o.S(", %zu data bytes", n);
      if (n) HexBytes(o, d, n);
      return;
  }
}

bool IsException(AnaBytes pdu, AnaRole role) {
  return role == AnaRole::Answer && !pdu.empty() && (pdu[0] & 0x80) != 0;
}

void Frame(uint8_t slave, AnaBytes pdu, AnaRole role, Out& o) {
  o.S("slave %u", slave);
  o.F(slave == 0 ? "slave 0 (broadcast)" : "slave %u", slave);
  if (pdu.empty()) {
    o.S(", no function");
    o.F("no function");
    return;
  }
  uint8_t function = pdu[0];
  const uint8_t* d = pdu.data() + 1;
  size_t n = pdu.size() - 1;
  if (IsException(pdu, role)) {
    const char* name = AnaModbusFunctionName(function & 0x7F);
    o.S(" fn %u%s%s", function, name ? " " : "", name ? name : "");
    o.F("function %u (%u%s%s) exception", function, function & 0x7F, name ? " " : "",
        name ? name : "");
    if (n != 1) return Malformed(o, n);
    const char* what = AnaModbusExceptionName(d[0]);
    o.S(" exception %u (%s)", d[0], what ? what : "unknown code");
    o.F("exception %u (%s)", d[0], what ? what : "unknown code");
    return;
  }
  const char* name = AnaModbusFunctionName(function);
  o.S(" fn %u%s%s", function, name ? " " : "", name ? name : "");
  o.F("function %u%s%s", function, name ? " " : "", name ? name : "");
  Function(o, function, d, n, role);
}

}  // namespace

const char* AnaModbusFunctionName(uint8_t function) {
  return Find(kFunctions, function);
}

const char* AnaModbusExceptionName(uint8_t code) {
  return Find(kExceptions, code);
}

AnaDecoded AnaModbusDecode(uint8_t slave, AnaBytes pdu, AnaRole role) {
  AnaDecoded d;
  d.exception = IsException(pdu, role);
  d.broadcast = role == AnaRole::Request && slave == 0;
  uint8_t function = pdu.empty() ? 0 : pdu[0] & 0x7F;
  d.key = static_cast<uint32_t>(slave) << 8 | function;
  return d;
}

void AnaModbusSummary(uint8_t slave, AnaBytes pdu, AnaRole role, std::string* summary) {
  Out o(summary, nullptr);
  Frame(slave, pdu, role, o);
}

void AnaModbusFields(uint8_t slave, AnaBytes pdu, AnaRole role, std::vector<std::string>* out) {
  Out o(nullptr, out);
  Frame(slave, pdu, role, o);
}
