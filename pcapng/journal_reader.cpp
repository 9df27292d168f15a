#include "pcapng/journal_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pcapng/little_endian.h"

namespace {

constexpr uint32_t kSwappedMagic = 0x4D3C2B1A;
constexpr uint32_t kShbMin = 28, kIdbMin = 20, kEpbMin = 32;
// The custom option codes: UTF-8 or binary, each copyable or not.
constexpr uint16_t kCustomCodes[] = {2988, 2989, 19372, 19373};

uint16_t Order16(const uint8_t* p, bool swap) {
  uint16_t v = JnlLe16(p);
  return swap ? __builtin_bswap16(v) : v;
}

uint32_t Order32(const uint8_t* p, bool swap) {
  uint32_t v = JnlLe32(p);
  return swap ? __builtin_bswap32(v) : v;
}

const char* BlockName(uint32_t type) {
  switch (type) {
    case JNL_BLOCK_SHB:
      return "section header";
    case JNL_BLOCK_IDB:
      return "interface description";
    case JNL_BLOCK_EPB:
      return "enhanced packet";
    case JNL_BLOCK_ISB:
      return "interface statistics";
    default:
      return nullptr;
  }
}

// The blocks pcapng defines that the journal has no use for, by name.
std::string OtherBlockName(uint32_t type) {
  switch (type) {
    case 2:
      return "packet block (obsolete)";
    case 3:
      return "simple packet block";
    case 4:
      return "name resolution block";
    case 9:
      return "systemd journal export block";
    case 0x0A:
      return "decryption secrets block";
    case 0x00000BAD:
    case 0x40000BAD:
      return "custom block";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "block of type 0x%08" PRIX32, type);
  return text;
}

// The options pcapng defines for a block besides opt_comment and the custom ones: read or
// not, they are no surprise.
bool StandardOption(uint32_t block, uint16_t code) {
  switch (block) {
    case JNL_BLOCK_SHB:
      return code >= 2 && code <= 4;  // shb_hardware, shb_os, shb_userappl
    case JNL_BLOCK_IDB:
      return code >= 2 && code <= 18;  // if_name ... if_iana_tzname
    case JNL_BLOCK_EPB:
      return code >= 2 && code <= 8;  // epb_flags ... epb_processid_threadid
    default:
      return false;
  }
}

bool CustomCode(uint16_t code) {
  for (uint16_t c : kCustomCodes)
    if (code == c) return true;
  return false;
}

const char* OursName(uint8_t kind) {
  switch (kind) {
    case JNL_CUSTOM_EPOCH:
      return "EPOCH";
    case JNL_CUSTOM_PORT:
      return "PORT";
    case JNL_CUSTOM_TIMES:
      return "TIMES";
    case JNL_CUSTOM_MARK:
      return "MARK";
    default:
      return "?";
  }
}

// "interface description option if_tsresol of 3 bytes (1 expected)".
std::string OddSize(uint32_t block, const char* option, size_t n, size_t expected) {
  return std::string(BlockName(block)) + " option " + option + " of " + std::to_string(n) +
         " bytes (" + std::to_string(expected) + " expected)";
}

bool KnownMarkKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(JnlMarkKind::TriggerStart) &&
         kind <= static_cast<uint8_t>(JNL_LAST_MARK_KIND);
}

struct CustomOption {
  uint8_t kind;
  const uint8_t* data;
  size_t n;
};

// Calls each(code, value, length) per option up to opt_endofopt or the end, once every
// option is known to lie within the block (so that a block at fault passes nothing over);
// false when one runs past the end.
template <class Each>
bool WalkOptions(const uint8_t* p, const uint8_t* end, bool swap, Each each) {
  for (bool check : {true, false}) {
    for (const uint8_t* o = p; end - o >= 4;) {
      uint16_t code = Order16(o, swap);
      uint16_t length = Order16(o + 2, swap);
      o += 4;
      if (code == JNL_OPT_END) break;
      if (end - o < length) return false;
      if (!check) each(code, o, length);
      size_t padded = (length + 3u) & ~size_t{3};
      o += static_cast<size_t>(end - o) < padded ? static_cast<size_t>(end - o) : padded;
    }
  }
  return true;
}

// One of KE-MIR's custom options.
bool Ours(uint16_t code, const uint8_t* v, uint16_t length, bool swap, CustomOption* out) {
  if (code != JNL_OPT_CUSTOM || length < 5 || Order32(v, swap) != JNL_PEN) return false;
  *out = {v[4], v + 5, static_cast<size_t>(length - 5)};
  return true;
}

// The character format that ends an interface's description ("COM1, 9600 8N1"), if any.
void TakeFormat(const uint8_t* v, uint16_t n, JnlLine* line) {
  if (n < 3) return;
  const uint8_t* f = v + n - 3;
  if (n > 3 && f[-1] != ' ') return;
  if (f[0] < '5' || f[0] > '8' || !std::strchr("NOEMS", f[1]) || f[1] == 0 ||
      (f[2] != '1' && f[2] != '2'))
    return;
  line->dataBits = static_cast<uint8_t>(f[0] - '0');
  line->parity = static_cast<char>(f[1]);
  line->stopBits = static_cast<uint8_t>(f[2] - '0');
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

uint16_t JnlReader::Get16(const uint8_t* p) const {
  return Order16(p, swap_);
}
uint32_t JnlReader::Get32(const uint8_t* p) const {
  return Order32(p, swap_);
}
uint64_t JnlReader::Get64(const uint8_t* p) const {
  uint64_t a = Get32(p), b = Get32(p + 4);
  return swap_ ? a << 32 | b : b << 32 | a;
}

void JnlReader::Feed(const uint8_t* data, size_t n) {
  if (stopped_ || n == 0) return;
  // Room is made once per feed, not per block.
  if (pos_ > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), data, data + n);
}

void JnlReader::Finish() {
  finished_ = true;
}

bool JnlReader::TakeAll() const {
  return drain_ || stopped_ || merge_.HeldBytes() > JNL_MAX_HELD_BYTES ||
         merge_.HeldRuns() > JNL_MAX_HELD_RUNS;
}

bool JnlReader::Refill(JnlStep* step) {
  drain_ = false;
  if (stopped_) {
    *step = JnlStep::End;
    return false;
  }
  switch (ParseBlock()) {
    case Parse::Done:
      break;
    case Parse::SectionAhead:
      drain_ = true;
      break;
    case Parse::Fault:
      stopped_ = true;
      break;
    case Parse::NeedMore:
      if (!finished_) {
        *step = JnlStep::NeedInput;
        return false;
      }
      if (pos_ < buf_.size()) CutShort();
      stopped_ = true;
      buf_.clear();
      pos_ = 0;
      break;
  }
  return true;
}

JnlStep JnlReader::Next(JnlItem* item) {
  JnlStep step = JnlStep::Item;
  do {
    if (merge_.Take(frontier_, TakeAll(), item)) return JnlStep::Item;
  } while (Refill(&step));
  return step;
}

JnlStep JnlReader::NextBatch(JnlBatch* batch) {
  batch->events.clear();
  batch->events.reserve(JNL_BATCH_EVENTS);
  JnlStep step = JnlStep::Item;
  do {
    // A run ended: the bounds, and so whether to take all, are looked at anew.
    while (merge_.TakeEvents(frontier_, TakeAll(), JNL_BATCH_EVENTS, batch)) {
    }
    if (!batch->events.empty()) return JnlStep::Item;
    // What stopped it first is a mark, or the merge waits for blocks.
    if (merge_.Take(frontier_, TakeAll(), &batch->mark)) return JnlStep::Item;
  } while (Refill(&step));
  return step;
}

bool JnlReader::Fault(uint32_t type, const std::string& what) {
  char where[96];
  const char* name = BlockName(type);
  char unknown[24];
  if (!name) {
    std::snprintf(unknown, sizeof unknown, "type 0x%08" PRIX32, type);
    name = unknown;
  }
  std::snprintf(where, sizeof where, "block %" PRIu64 " at offset %" PRIu64 " (%s): ", blocks_ + 1,
                offset_, name);
  problem_ = where + what;
  buf_.clear();
  pos_ = 0;
  return false;
}

void JnlReader::Skip(const std::string& what) {
  for (JnlSkipped& s : skipped_) {
    if (s.what == what) {
      ++s.count;
      return;
    }
  }
  if (skipped_.size() < JNL_MAX_SKIP_KINDS) {
    skipped_.push_back({what, 1});
    return;
  }
  if (skipped_.size() == JNL_MAX_SKIP_KINDS) skipped_.push_back({JNL_SKIPPED_OTHERS, 0});
  ++skipped_.back().count;
}

void JnlReader::SkipOption(uint32_t block, uint16_t code, const uint8_t* v, uint16_t n) {
  std::string where = BlockName(block);
  if (!CustomCode(code)) {
    Skip(where + " option " + std::to_string(code));
  } else if (n < 4) {
    Skip(where + " custom option shorter than its PEN");
  } else if (Get32(v) != JNL_PEN) {
    Skip(where + " custom option of PEN " + std::to_string(Get32(v)));
  } else if (code != JNL_OPT_CUSTOM || n < 5) {
    Skip(where + " custom option " + std::to_string(code) + " of KE-MIR's PEN");
  } else {
    Skip(where + " KE-MIR option " + std::to_string(v[4]) +
         (v[4] >= JNL_CUSTOM_EPOCH && v[4] <= JNL_CUSTOM_MARK
              ? std::string(" (") + OursName(v[4]) + ")"
              : ""));
  }
}

void JnlReader::CutShort() {
  size_t have = buf_.size() - pos_;
  char text[160];
  if (have < 8) {
    std::snprintf(text, sizeof text,
                  "cut short: the input ends %zu bytes into block %" PRIu64 " at offset %" PRIu64
                  ", within its header",
                  have, blocks_ + 1, offset_);
  } else {
    std::snprintf(text, sizeof text,
                  "cut short: block %" PRIu64 " at offset %" PRIu64 " announces %" PRIu32
                  " bytes, the input ends after %zu; read up to it",
                  blocks_ + 1, offset_, Get32(buf_.data() + pos_ + 4), have);
  }
  problem_ = text;
}

JnlReader::Parse JnlReader::BlockHeader(uint32_t* type, uint32_t* length) {
  size_t avail = buf_.size() - pos_;
  if (avail < 8) return Parse::NeedMore;
  const uint8_t* p = buf_.data() + pos_;
  *type = JnlLe32(p);  // the section header's type reads the same either way
  if (*type == JNL_BLOCK_SHB) {
    if (avail < 12) return Parse::NeedMore;
    uint32_t magic = JnlLe32(p + 8);
    if (magic != JNL_BYTE_ORDER_MAGIC && magic != kSwappedMagic) {
      char text[64];
      std::snprintf(text, sizeof text, "byte-order magic %08" PRIX32 " is not pcapng's", magic);
      Fault(*type, text);
      return Parse::Fault;
    }
    if (!merge_.Empty()) return Parse::SectionAhead;  // the old section's order until then
    swap_ = magic == kSwappedMagic;
  } else if (!inSection_) {
    Fault(*type, "not a pcapng file: it does not begin with a section header block");
    return Parse::Fault;
  } else {
    *type = Get32(p);
  }
  *length = Get32(p + 4);
  if (*length >= 12 && *length % 4 == 0 && *length <= JNL_MAX_BLOCK_BYTES) return Parse::Done;
  char text[96];
  if (*type == 0 && *length == 0) {
    std::snprintf(text, sizeof text,
                  "only zeros from here on (the file was not written to its end)");
  } else {
    std::snprintf(text, sizeof text, "block length %" PRIu32 " is %s", *length,
                  *length < 12       ? "less than 12"
                  : *length % 4 != 0 ? "not a multiple of 4"
                                     : "more than a journal block may have (16 MiB)");
  }
  Fault(*type, text);
  return Parse::Fault;
}

JnlReader::Parse JnlReader::ParseBlock() {
  uint32_t type = 0, length = 0;
  Parse header = BlockHeader(&type, &length);
  if (header != Parse::Done) return header;
  if (buf_.size() - pos_ < length) return Parse::NeedMore;
  const uint8_t* p = buf_.data() + pos_;
  uint32_t trailer = Get32(p + length - 4);
  if (trailer != length) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "block length %" PRIu32 " at its start, %" PRIu32 " at its end", length, trailer);
    Fault(type, text);
    return Parse::Fault;
  }
  bool ok = true;
  if (type == JNL_BLOCK_SHB)
    ok = ParseSection(p, length);
  else if (type == JNL_BLOCK_IDB)
    ok = ParseInterface(p, length);
  else if (type == JNL_BLOCK_EPB)
    ok = ParsePacket(p, length);
  else if (type != JNL_BLOCK_ISB)
    Skip(type == 0x00000BAD || type == 0x40000BAD
             ? "custom block of PEN " + std::to_string(length >= 16 ? Get32(p + 8) : 0)
             : OtherBlockName(type));
  if (!ok) return Parse::Fault;
  pos_ += length;
  offset_ += length;
  ++blocks_;
  return Parse::Done;
}

bool JnlReader::ParseSection(const uint8_t* p, uint32_t length) {
  if (length < kShbMin) return Fault(JNL_BLOCK_SHB, "shorter than a section header (28 bytes)");
  uint16_t major = Get16(p + 12), minor = Get16(p + 14);
  if (major != 1) {
    return Fault(JNL_BLOCK_SHB, "pcapng version " + std::to_string(major) + "." +
                                    std::to_string(minor) + " is not 1.x");
  }
  uint64_t epoch = 0;
  bool ok =
      WalkOptions(p + 24, p + length - 4, swap_, [&](uint16_t code, const uint8_t* v, uint16_t n) {
        CustomOption c;
        if (Ours(code, v, n, swap_, &c) && c.kind == JNL_CUSTOM_EPOCH) {
          if (c.n == 8) {
            epoch = Get64(c.data);
          } else {
            Skip(OddSize(JNL_BLOCK_SHB, "EPOCH", c.n, 8));
          }
        } else if (code != JNL_OPT_COMMENT && !StandardOption(JNL_BLOCK_SHB, code)) {
          SkipOption(JNL_BLOCK_SHB, code, v, n);
        }
      });
  if (!ok) return Fault(JNL_BLOCK_SHB, "an option runs past the block's end");
  inSection_ = true;
  epochNs_ = epoch;
  ++section_;
  interfaces_.clear();
  frontier_ = 0;
  return true;
}

bool JnlReader::ParseInterface(const uint8_t* p, uint32_t length) {
  if (length < kIdbMin) return Fault(JNL_BLOCK_IDB, "shorter than an interface (20 bytes)");
  if (interfaces_.size() >= JNL_MAX_INTERFACES)
    return Fault(JNL_BLOCK_IDB, "more than 4096 interfaces in one section");
  Interface iface;
  iface.linkType = Get16(p + 8);
  iface.com = interfaces_.empty() ? 1 : 2;
  bool ok =
      WalkOptions(p + 16, p + length - 4, swap_, [&](uint16_t code, const uint8_t* v, uint16_t n) {
        CustomOption c;
        bool ours = Ours(code, v, n, swap_, &c);
        if (code == JNL_IF_TSRESOL && n != 1) {
          Skip(OddSize(JNL_BLOCK_IDB, "if_tsresol", n, 1));
        } else if (code == JNL_IF_TSRESOL) {
          iface.binary = (v[0] & 0x80) != 0;
          iface.exponent = v[0] & 0x7F;
        } else if (code == JNL_IF_TSOFFSET && n != 8) {
          Skip(OddSize(JNL_BLOCK_IDB, "if_tsoffset", n, 8));
        } else if (code == JNL_IF_TSOFFSET) {
          iface.offsetS = static_cast<int64_t>(Get64(v));
        } else if (code == JNL_IF_SPEED && n != 8) {
          Skip(OddSize(JNL_BLOCK_IDB, "if_speed", n, 8));
        } else if (code == JNL_IF_SPEED) {
          uint64_t baud = Get64(v);
          if (baud > 0 && baud <= UINT32_MAX) iface.line.baud = static_cast<uint32_t>(baud);
        } else if (code == JNL_IF_DESCRIPTION) {
          TakeFormat(v, n, &iface.line);
        } else if (ours && c.kind == JNL_CUSTOM_PORT && c.n != 2) {
          Skip(OddSize(JNL_BLOCK_IDB, "PORT", c.n, 2));
        } else if (ours && c.kind == JNL_CUSTOM_PORT && c.data[0] != 1 && c.data[0] != 2) {
          Skip("interface description option PORT naming port " + std::to_string(c.data[0]));
        } else if (ours && c.kind == JNL_CUSTOM_PORT) {
          iface.com = c.data[0];
        } else if (code != JNL_OPT_COMMENT && !StandardOption(JNL_BLOCK_IDB, code)) {
          SkipOption(JNL_BLOCK_IDB, code, v, n);
        }
      });
  if (!ok) return Fault(JNL_BLOCK_IDB, "an option runs past the block's end");
  interfaces_.push_back(iface);
  return true;
}

uint64_t JnlReader::MachineNs(const Interface& iface, uint64_t stamp) const {
  uint64_t ns;
  if (iface.binary) {
    unsigned __int128 x = static_cast<unsigned __int128>(stamp) * 1000000000u;
    x = iface.exponent >= 128 ? 0 : x >> iface.exponent;
    ns = x > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(x);
  } else if (iface.exponent <= 9) {
    uint64_t scale = 1;
    for (int i = iface.exponent; i < 9; ++i) scale *= 10;
    ns = SaturatingMul(stamp, scale);
  } else {
    ns = stamp;
    for (int i = 9; i < iface.exponent && ns; ++i) ns /= 10;
  }
  if (iface.offsetS != 0) {
    __int128 shifted =
        static_cast<__int128>(ns) + static_cast<__int128>(iface.offsetS) * 1000000000;
    ns = shifted < 0 ? 0 : shifted > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(shifted);
  }
  return ns >= epochNs_ ? ns - epochNs_ : 0;
}

bool JnlReader::ParsePacket(const uint8_t* p, uint32_t length) {
  if (length < kEpbMin) return Fault(JNL_BLOCK_EPB, "shorter than a packet (32 bytes)");
  uint32_t id = Get32(p + 8);
  uint64_t stamp = static_cast<uint64_t>(Get32(p + 12)) << 32 | Get32(p + 16);
  uint32_t caplen = Get32(p + 20);
  uint64_t padded = (static_cast<uint64_t>(caplen) + 3) & ~uint64_t{3};
  if (padded > length - kEpbMin) {
    return Fault(JNL_BLOCK_EPB,
                 "its " + std::to_string(caplen) + " captured bytes do not fit in the block");
  }
  const uint8_t* data = p + 28;
  std::vector<uint8_t> times;
  const uint8_t* mark = nullptr;
  size_t markBytes = 0;
  std::string comments;  // a note's text: its comments one after the other
  bool ok = WalkOptions(data + padded, p + length - 4, swap_,
                        [&](uint16_t code, const uint8_t* v, uint16_t n) {
                          CustomOption c;
                          if (code == JNL_OPT_COMMENT) {
                            comments.append(reinterpret_cast<const char*>(v), n);
                          } else if (!Ours(code, v, n, swap_, &c)) {
                            if (!StandardOption(JNL_BLOCK_EPB, code))
                              SkipOption(JNL_BLOCK_EPB, code, v, n);
                          } else if (c.kind == JNL_CUSTOM_TIMES) {
                            times.insert(times.end(), c.data, c.data + c.n);  // pieces in a row
                          } else if (c.kind != JNL_CUSTOM_MARK) {
                            SkipOption(JNL_BLOCK_EPB, code, v, n);
                          } else if (c.n != JNL_MARK_BYTES && c.n != JNL_MARK_BYTES_SHORT) {
                            Skip(OddSize(JNL_BLOCK_EPB, "MARK", c.n, JNL_MARK_BYTES));
                          } else {
                            mark = c.data;
                            markBytes = c.n;
                          }
                        });
  if (!ok) return Fault(JNL_BLOCK_EPB, "an option runs past the block's end");
  if (id >= interfaces_.size()) {
    Skip("enhanced packet of an interface not described");
    return true;
  }
  const Interface& iface = interfaces_[id];
  auto run = std::make_unique<JnlRun>();
  run->seq = seq_++;
  run->firstNs = MachineNs(iface, stamp);
  run->item.epochNs = epochNs_;
  run->item.section = section_;
  run->item.event.com = iface.com;
  run->item.line = iface.line;
  if (!FillRun(iface, data, caplen, mark, markBytes, run.get())) return true;
  if (run->item.isMark && run->item.mark.kind == JnlMarkKind::Note)
    run->item.mark.text = std::move(comments);
  run->times = std::move(times);
  if (!JnlTimesFit(*run)) {
    Skip("enhanced packet option TIMES that does not fit its bytes (they take its time)");
    run->times.clear();
  }
  frontier_ = run->firstNs;
  merge_.Add(std::move(run));
  return true;
}

JnlMark JnlReader::MarkOf(const uint8_t* m, size_t n, int com) const {
  JnlMark mark;
  mark.com = com;
  mark.kind = JnlMarkKind::EventsLost;  // another program's "data lost"
  if (!m) return mark;
  mark.kind = static_cast<JnlMarkKind>(m[0]);
  mark.com = m[1] <= 2 ? m[1] : com;
  mark.loss = static_cast<JnlLoss>(m[2]);
  mark.byApplication = m[3] != 0;
  mark.count = Get64(m + 4);
  mark.line.baud = Get32(m + 12);
  mark.line.dataBits = m[16];
  mark.line.parity = static_cast<char>(m[17]);
  mark.line.stopBits = m[18];
  if (n >= JNL_MARK_BYTES) {
    mark.lines = m[19];
    mark.changed = m[20];
  }
  return mark;
}

bool JnlReader::FillRun(const Interface& iface, const uint8_t* data, uint32_t caplen,
                        const uint8_t* m, size_t markBytes, JnlRun* run) {
  if (iface.linkType != JNL_LINKTYPE) {
    if (caplen == 0) Skip("enhanced packet without bytes");
    run->bytes.assign(data, data + caplen);
    return caplen > 0;
  }
  if (caplen < JNL_RTAC_HEADER_BYTES) {
    Skip("serial-line packet shorter than its 12-byte header");
    return false;
  }
  uint8_t code = data[8];
  const uint8_t* payload = data + JNL_RTAC_HEADER_BYTES;
  size_t n = caplen - JNL_RTAC_HEADER_BYTES;
  JnlEvent& e = run->item.event;
  if (m && !KnownMarkKind(m[0])) {
    Skip("mark of kind " + std::to_string(m[0]));
    return false;
  }
  if (m || code == JNL_RTAC_DATA_LOST) {
    run->item.isMark = true;
    run->item.mark = MarkOf(m, markBytes, iface.com);
    return true;
  }
  if (code == JNL_RTAC_STATUS && n == 0) {
    // Another program's status change: its control lines, without saying which changed.
    run->item.isMark = true;
    run->item.mark.kind = JnlMarkKind::ModemLines;
    run->item.mark.com = iface.com;
    run->item.mark.lines = data[9] & (LINE_INPUTS | LINE_OUTPUTS);
    return true;
  }
  switch (code) {
    case JNL_RTAC_BREAK:
    case JNL_RTAC_FRAMING:
    case JNL_RTAC_PARITY:
      e.event = code == JNL_RTAC_BREAK     ? LineEvent::Break
                : code == JNL_RTAC_FRAMING ? LineEvent::Framing
                                           : LineEvent::Parity;
      if (n == 0) {
        run->bytes.assign(1, 0);
        return true;
      }
      break;
    case JNL_RTAC_OVERFLOW:
      e.event = LineEvent::Overrun;
      run->bytes.assign(1, 0);
      return true;
    default:
      e.event = LineEvent::Data;
      break;
  }
  if (n == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "serial-line packet without bytes (event 0x%02X)", code);
    Skip(text);
    return false;
  }
  run->bytes.assign(payload, payload + n);
  return true;
}
