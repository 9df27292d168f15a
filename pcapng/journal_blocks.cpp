#include "pcapng/journal_blocks.h"

#include <algorithm>
#include <string>

#include "pcapng/little_endian.h"

namespace {

constexpr uint64_t kNsPerS = 1000000000u;

const char* RoleText(JnlRole role) {
  switch (role) {
    case JnlRole::Application:
      return "application, ";
    case JnlRole::Device:
      return "device, ";
    case JnlRole::Passive:
      break;
  }
  return "";
}

// The MARK option's data: kind, port, loss, set by the application, count, the line, then
// the modem lines and those changed.
void EncodeMark(const JnlMark& m, uint8_t* p) {
  p[0] = static_cast<uint8_t>(m.kind);
  p[1] = static_cast<uint8_t>(m.com);
  p[2] = static_cast<uint8_t>(m.loss);
  p[3] = m.byApplication ? 1 : 0;
  JnlPutLe64(p + 4, m.count);
  JnlPutLe32(p + 12, m.line.baud);
  p[16] = m.line.dataBits;
  p[17] = static_cast<uint8_t>(m.line.parity);
  p[18] = m.line.stopBits;
  p[19] = m.lines;
  p[20] = m.changed;
}

}  // namespace

void JnlBlockBuilder::Begin(uint32_t type) {
  start_ = out_->size();
  U32(type);
  U32(0);  // the total length, filled in by End
}

void JnlBlockBuilder::U16(uint16_t v) {
  uint8_t b[2];
  JnlPutLe16(b, v);
  Bytes(b, 2);
}

void JnlBlockBuilder::U32(uint32_t v) {
  uint8_t b[4];
  JnlPutLe32(b, v);
  Bytes(b, 4);
}

void JnlBlockBuilder::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void JnlBlockBuilder::Pad() {
  while ((out_->size() - start_) % 4 != 0) out_->push_back(0);
}

bool JnlBlockBuilder::Option(uint16_t code, const uint8_t* p, size_t n) {
  if (n > JNL_OPTION_MAX) return false;
  U16(code);
  U16(static_cast<uint16_t>(n));
  Bytes(p, n);
  Pad();
  return true;
}

bool JnlBlockBuilder::Option(uint16_t code, std::string_view text) {
  return Option(code, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void JnlBlockBuilder::OptionU32(uint16_t code, uint32_t v) {
  U16(code);
  U16(4);
  U32(v);
}

void JnlBlockBuilder::OptionU64(uint16_t code, uint64_t v) {
  U16(code);
  U16(8);
  U64(v);
}

bool JnlBlockBuilder::Custom(uint8_t kind, const uint8_t* p, size_t n) {
  if (n > JNL_CUSTOM_MAX) return false;
  U16(JNL_OPT_CUSTOM);
  U16(static_cast<uint16_t>(n + 5));
  U32(JNL_PEN);
  U8(kind);
  Bytes(p, n);
  Pad();
  return true;
}

void JnlBlockBuilder::Comment(std::string_view text) {
  while (!text.empty()) {
    size_t n = text.size();
    if (n > JNL_OPTION_MAX) {
      // A piece ends before a byte that begins a character (not 10xxxxxx).
      n = JNL_OPTION_MAX;
      while (n > 1 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    Option(JNL_OPT_COMMENT, text.substr(0, n));
    text.remove_prefix(n);
  }
}

void JnlBlockBuilder::Times(const uint8_t* p, size_t n) {
  while (n > 0) {
    size_t piece = JnlTimesPiece(p, n, JNL_CUSTOM_MAX);
    Custom(JNL_CUSTOM_TIMES, p, piece);
    p += piece;
    n -= piece;
  }
}

void JnlBlockBuilder::End() {
  // Every block written here has options, so the list always ends with opt_endofopt.
  U16(JNL_OPT_END);
  U16(0);
  uint32_t total = static_cast<uint32_t>(out_->size() - start_ + 4);
  U32(total);
  JnlPutLe32(out_->data() + start_ + 4, total);
}

void JnlPutSectionHeader(const JnlSession& s, std::vector<uint8_t>* out) {
  JnlBlockBuilder b(out);
  b.Begin(JNL_BLOCK_SHB);
  b.U32(JNL_BYTE_ORDER_MAGIC);
  b.U16(1);  // version 1.0
  b.U16(0);
  b.U64(~uint64_t{0});  // section length not known: the file is written as it goes
  if (!s.os.empty()) b.Option(JNL_SHB_OS, s.os);
  b.Option(JNL_SHB_USERAPPL, "KE-MIR " + s.version);
  if (!s.host.empty()) b.Comment("host " + s.host);
  uint8_t epoch[8];
  JnlPutLe64(epoch, s.epochNs);
  b.Custom(JNL_CUSTOM_EPOCH, epoch, sizeof epoch);
  b.End();
}

void JnlPutInterface(const JnlSession& s, int com, std::vector<uint8_t>* out) {
  const JnlPortInfo& port = s.ports[com == 2 ? 1 : 0];
  JnlBlockBuilder b(out);
  b.Begin(JNL_BLOCK_IDB);
  b.U16(JNL_LINKTYPE);
  b.U16(0);
  b.U32(0);  // no snapshot length: every byte is kept
  if (!port.device.empty()) b.Option(JNL_IF_NAME, port.device);
  b.Option(JNL_IF_DESCRIPTION, "COM" + std::to_string(com == 2 ? 2 : 1) + ", " +
                                   RoleText(port.role) + JnlLineText(port.line));
  b.OptionU64(JNL_IF_SPEED, port.line.baud);
  const uint8_t nanoseconds = 9;
  b.Option(JNL_IF_TSRESOL, &nanoseconds, 1);
  const uint8_t who[2] = {static_cast<uint8_t>(com == 2 ? 2 : 1), static_cast<uint8_t>(port.role)};
  b.Custom(JNL_CUSTOM_PORT, who, sizeof who);
  b.End();
}

uint32_t JnlDirectionFlags(JnlRole role) {
  return role == JnlRole::Application ? JNL_FLAG_OUTBOUND : JNL_FLAG_INBOUND;
}

uint8_t JnlDataEventCode(JnlRole role) {
  return role == JnlRole::Application ? JNL_RTAC_TX_START : JNL_RTAC_RX_START;
}

void JnlPutPacket(const JnlPacket& p, std::vector<uint8_t>* out) {
  JnlBlockBuilder b(out);
  b.Begin(JNL_BLOCK_EPB);
  b.U32(p.com == 2 ? 1 : 0);
  b.U32(static_cast<uint32_t>(p.wallNs >> 32));
  b.U32(static_cast<uint32_t>(p.wallNs));
  uint32_t length = static_cast<uint32_t>(JNL_RTAC_HEADER_BYTES + p.n);
  b.U32(length);
  b.U32(length);
  // The RTAC header's own time, big-endian seconds and microseconds.
  uint32_t seconds = static_cast<uint32_t>(p.wallNs / kNsPerS);
  uint32_t micros = static_cast<uint32_t>(p.wallNs % kNsPerS / 1000u);
  uint8_t header[JNL_RTAC_HEADER_BYTES] = {static_cast<uint8_t>(seconds >> 24),
                                           static_cast<uint8_t>(seconds >> 16),
                                           static_cast<uint8_t>(seconds >> 8),
                                           static_cast<uint8_t>(seconds),
                                           static_cast<uint8_t>(micros >> 24),
                                           static_cast<uint8_t>(micros >> 16),
                                           static_cast<uint8_t>(micros >> 8),
                                           static_cast<uint8_t>(micros),
                                           p.eventCode,
                                           p.lines,
                                           0,
                                           0};
  b.Bytes(header, sizeof header);
  if (p.n) b.Bytes(p.bytes, p.n);
  b.Pad();
  if (p.flags) b.OptionU32(JNL_EPB_FLAGS, p.flags);
  b.Comment(p.comment);
  if (p.times) b.Times(p.times, p.timesBytes);
  if (p.mark) {
    uint8_t mark[JNL_MARK_BYTES];
    EncodeMark(*p.mark, mark);
    b.Custom(JNL_CUSTOM_MARK, mark, sizeof mark);
  }
  b.End();
}

void JnlPutStatistics(int com, const JnlCounts& c, uint64_t startWallNs, uint64_t endWallNs,
                      std::vector<uint8_t>* out) {
  JnlBlockBuilder b(out);
  b.Begin(JNL_BLOCK_ISB);
  b.U32(com == 2 ? 1 : 0);
  b.U32(static_cast<uint32_t>(endWallNs >> 32));
  b.U32(static_cast<uint32_t>(endWallNs));
  // The start and end times are timestamps as in the block: high word first.
  for (auto [code, t] : {std::pair{JNL_ISB_STARTTIME, startWallNs}, {JNL_ISB_ENDTIME, endWallNs}}) {
    b.U16(code);
    b.U16(8);
    b.U32(static_cast<uint32_t>(t >> 32));
    b.U32(static_cast<uint32_t>(t));
  }
  b.OptionU64(JNL_ISB_IFRECV, c.written + c.deviceLost + c.monitorLost);
  b.OptionU64(JNL_ISB_IFDROP, c.deviceLost);
  b.OptionU64(JNL_ISB_OSDROP, c.monitorLost);
  b.OptionU64(JNL_ISB_USRDELIV, c.written);
  b.End();
}

uint32_t JnlBlockWalk::Order32(const uint8_t* p) const {
  uint32_t v = JnlLe32(p);
  return swap_ ? __builtin_bswap32(v) : v;
}

// The first 12 bytes of a block are held: type, length, and a section header's byte-order
// magic (a 12-byte block's trailing length).
void JnlBlockWalk::Head() {
  bool section = held_[0] == 0x0A && held_[1] == 0x0D && held_[2] == 0x0D && held_[3] == 0x0A;
  if (section) {
    uint32_t magic = static_cast<uint32_t>(held_[8] | held_[9] << 8 | held_[10] << 16) |
                     static_cast<uint32_t>(held_[11]) << 24;
    if (magic != JNL_BYTE_ORDER_MAGIC && magic != __builtin_bswap32(JNL_BYTE_ORDER_MAGIC)) {
      stopped_ = true;
      return;
    }
    swap_ = magic != JNL_BYTE_ORDER_MAGIC;
  } else if (needSection_) {
    stopped_ = true;
    return;
  }
  needSection_ = false;
  length_ = Order32(held_ + 4);
  if (length_ < (section ? 28u : 12u) || length_ % 4 != 0) {
    stopped_ = true;
    return;
  }
  have_ = 0;
  if (length_ == 12) {  // the trailing length was among the 12 bytes
    if (Order32(held_ + 8) == length_)
      whole_ += length_;
    else
      stopped_ = true;
    return;
  }
  skip_ = length_ - 16;
  inTail_ = true;
}

void JnlBlockWalk::Feed(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end && !stopped_) {
    if (!inTail_) {
      size_t n = std::min<size_t>(12 - have_, static_cast<size_t>(end - p));
      std::copy(p, p + n, held_ + have_);
      have_ += n;
      p += n;
      if (have_ == 12) Head();
      continue;
    }
    if (skip_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, static_cast<uint64_t>(end - p)));
      skip_ -= n;
      p += n;
      continue;
    }
    size_t n = std::min<size_t>(4 - have_, static_cast<size_t>(end - p));
    std::copy(p, p + n, held_ + have_);
    have_ += n;
    p += n;
    if (have_ < 4) continue;
    have_ = 0;
    inTail_ = false;
    if (Order32(held_) == length_)
      whole_ += length_;
    else
      stopped_ = true;
  }
}

size_t JnlWholeBlocks(std::span<const uint8_t> bytes) {
  JnlBlockWalk walk;
  walk.Feed(bytes);
  return static_cast<size_t>(walk.WholeBytes());
}
