// The journal's pcapng blocks, each built whole: type, total length, body, options ended by
// opt_endofopt, total length again, everything padded to 4 bytes, little-endian. Pure: bytes
// out, no I/O and no clock.
//
// What the blocks hold:
// - Section header: shb_os, shb_userappl "KE-MIR <version>", a comment "host <name>", and
//   the custom option EPOCH, the UTC ns of machine time 0, so that a reader gets the
//   machine's nanosecond times back exactly.
// - One interface per port (id 0 COM1, id 1 COM2), link type RTAC serial: if_name the
//   device (none for a path longer than an option holds), if_description "COM1, 9600 8N1" (in tap
//   mode "COM1, application, 9600 8N1"), if_speed the rate, if_tsresol 9 (ns), the custom option
//   PORT (port number, role).
// - An enhanced packet per message, line condition or mark. Timestamp: the wall-clock time
//   of its first event. Payload: the 12-byte RTAC header (the time again in s and us, big-
//   endian; the event code; the control-line byte, which only a modem mark fills), then
//   the bytes. epb_flags: the direction
//   (passive mode and tap mode's COM2 inbound 01, tap mode's COM1 outbound 10) and the error
//   bits: framing error and break bit 31 (symbol error), parity error bit 24 (CRC error).
//   Data carries the custom option TIMES with the machine time of every byte after the first
//   (journal_times.h), in as many options in a row as it takes.
//   Conditions and marks carry a comment; marks the custom option MARK.
//     event code       what                                    payload
//     1 DATA_TX_START  tap mode's COM1: what the application sends   the bytes
//     2 DATA_RX_START  received data (the passive mode, tap mode's COM2)  the bytes
//     7 FRAMING_ERROR, 8 PARITY_ERROR, 9 SERIAL_BREAK_EVENT   the byte received with it
//     10 SERIAL_OVERFLOW_EVENT  an overrun the line reported  none
//     5 CAPTURE_DATA_LOST  a mark of events lost, with their number  none
//     0 STATUS_CHANGE  the other marks: trigger, stop mode, store cleared, line settings,
//                      modem lines (their state in the control-line byte: CTS 01, DCD 02,
//                      DSR 04, RTS 08, DTR 10, RI 20), the user's notes (the comment is the
//                      note's text as given); a state change with no data, which Wireshark
//                      shows by name and passes to no payload decoder
// - Interface statistics per port at the end of a section (see JnlCounts).
// Custom options are code 2989 (binary, may be copied): the PEN (JNL_PEN), one byte saying
// which of ours it is, its data; numbers in the section's byte order.
// An option's length is 16 bits: what does not fit is refused (a name, an option) or split
// (comments, TIMES), never written with a length that wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pcapng/journal_times.h"
#include "pcapng/journal_types.h"

// Block types and the options the journal writes or reads.
constexpr uint32_t JNL_BLOCK_SHB = 0x0A0D0D0A;
constexpr uint32_t JNL_BLOCK_IDB = 1;
constexpr uint32_t JNL_BLOCK_ISB = 5;
constexpr uint32_t JNL_BLOCK_EPB = 6;
constexpr uint32_t JNL_BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t JNL_OPT_END = 0, JNL_OPT_COMMENT = 1, JNL_OPT_CUSTOM = 2989;
constexpr uint16_t JNL_SHB_OS = 3, JNL_SHB_USERAPPL = 4;
constexpr uint16_t JNL_IF_NAME = 2, JNL_IF_DESCRIPTION = 3, JNL_IF_SPEED = 8, JNL_IF_TSRESOL = 9,
                   JNL_IF_TSOFFSET = 14;
constexpr uint16_t JNL_EPB_FLAGS = 2;
constexpr uint16_t JNL_ISB_STARTTIME = 2, JNL_ISB_ENDTIME = 3, JNL_ISB_IFRECV = 4,
                   JNL_ISB_IFDROP = 5, JNL_ISB_OSDROP = 7, JNL_ISB_USRDELIV = 8;
// Ours, after the PEN.
constexpr uint8_t JNL_CUSTOM_EPOCH = 1, JNL_CUSTOM_PORT = 2, JNL_CUSTOM_TIMES = 3,
                  JNL_CUSTOM_MARK = 4;
// epb_flags.
constexpr uint32_t JNL_FLAG_INBOUND = 0x1, JNL_FLAG_OUTBOUND = 0x2;
constexpr uint32_t JNL_FLAG_SYMBOL_ERROR = 0x80000000u, JNL_FLAG_CRC_ERROR = 0x01000000u;
// RTAC serial event codes.
constexpr uint8_t JNL_RTAC_STATUS = 0x00, JNL_RTAC_TX_START = 0x01, JNL_RTAC_RX_START = 0x02,
                  JNL_RTAC_DATA_LOST = 0x05, JNL_RTAC_FRAMING = 0x07, JNL_RTAC_PARITY = 0x08,
                  JNL_RTAC_BREAK = 0x09, JNL_RTAC_OVERFLOW = 0x0A;
constexpr size_t JNL_RTAC_HEADER_BYTES = 12;
constexpr size_t JNL_MARK_BYTES = 21;  // the custom option MARK's data
// The MARK of journals written before marks had modem lines: read as one without them.
constexpr size_t JNL_MARK_BYTES_SHORT = 19;
// An option's value at most (its length is 16 bits), and a custom option's data after the
// PEN and our kind byte.
constexpr size_t JNL_OPTION_MAX = 0xFFFF;
constexpr size_t JNL_CUSTOM_MAX = JNL_OPTION_MAX - 5;

// Builds one block at the end of a byte vector. Begin, then fields and options, then End.
class JnlBlockBuilder {
 public:
  explicit JnlBlockBuilder(std::vector<uint8_t>* out) : out_(out) {}
  void Begin(uint32_t type);
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }
  void Pad();  // zeros up to the next multiple of 4 of the block
  // False, and nothing written, for a value longer than JNL_OPTION_MAX.
  bool Option(uint16_t code, const uint8_t* p, size_t n);
  bool Option(uint16_t code, std::string_view text);
  void OptionU32(uint16_t code, uint32_t v);
  void OptionU64(uint16_t code, uint64_t v);
  // Code 2989 with JNL_PEN and kind; false, and nothing written, for more than
  // JNL_CUSTOM_MAX bytes.
  bool Custom(uint8_t kind, const uint8_t* p, size_t n);
  // opt_comment, as many as the text takes, each cut at a UTF-8 character's start.
  void Comment(std::string_view text);
  // TIMES, as many as the data takes, each cut after a whole value (JnlTimesPiece).
  void Times(const uint8_t* p, size_t n);
  // opt_endofopt, the trailing length, and the leading one filled in.
  void End();

 private:
  std::vector<uint8_t>* out_;
  size_t start_ = 0;
};

// The encoders below append one whole block to *out. Wall-clock times are UTC ns.
void JnlPutSectionHeader(const JnlSession& session, std::vector<uint8_t>* out);
void JnlPutInterface(const JnlSession& session, int com, std::vector<uint8_t>* out);

// The direction bits of a port's packets and the event code of its data.
uint32_t JnlDirectionFlags(JnlRole role);
uint8_t JnlDataEventCode(JnlRole role);

struct JnlPacket {
  int com = 1;
  uint64_t wallNs = 0;  // the first event's
  uint8_t eventCode = JNL_RTAC_RX_START;
  uint32_t flags = 0;
  const uint8_t* bytes = nullptr;  // payload after the RTAC header
  size_t n = 0;
  const uint8_t* times = nullptr;  // the option TIMES' data (nullptr: none)
  size_t timesBytes = 0;
  std::string_view comment;       // empty: none
  const JnlMark* mark = nullptr;  // the option MARK (nullptr: none)
  uint8_t lines = 0;              // the RTAC header's control-line byte
};
void JnlPutPacket(const JnlPacket& packet, std::vector<uint8_t>* out);

// A port's counts over one section, in line events (bytes and conditions), written as
// interface statistics:
//   isb_usrdeliv  the events written in this section
//   isb_ifdrop    lost before the monitor: the device's overruns (marks of DeviceOverrun)
//   isb_osdrop    lost in the monitor: recording drops and the journal's own drops
//   isb_ifrecv    all of them: usrdeliv + ifdrop + osdrop
//   isb_starttime / isb_endtime  the section's start and end; the block's time is its end.
struct JnlCounts {
  uint64_t written = 0, deviceLost = 0, monitorLost = 0;
};
void JnlPutStatistics(int com, const JnlCounts& counts, uint64_t startWallNs, uint64_t endWallNs,
                      std::vector<uint8_t>* out);

// The length-only walk: blocks taken as whole by their lengths alone (the total length at
// both ends the same, at least 12 and a multiple of 4, in the section's byte order), whatever
// their type or contents, so that a block KE-MIR does not understand is whole all the same.
// Fed in pieces of any size, it holds 12 bytes and never a block: where a file cut short is
// to be cut back, and how far the whole blocks of a write go.
class JnlBlockWalk {
 public:
  // atFileStart: the bytes begin a file, whose first block must be a section header; else
  // they begin at a block of a little-endian section.
  explicit JnlBlockWalk(bool atFileStart = false) : needSection_(atFileStart) {}
  void Feed(std::span<const uint8_t> bytes);
  // Bytes of the whole blocks so far, from the start.
  uint64_t WholeBytes() const { return whole_; }
  // A block's lengths were wrong: nothing after WholeBytes is whole.
  bool Stopped() const { return stopped_; }

 private:
  void Head();
  uint32_t Order32(const uint8_t* p) const;

  bool needSection_;
  bool swap_ = false;
  bool stopped_ = false;
  uint64_t whole_ = 0;
  uint32_t length_ = 0;  // of the block being walked
  uint64_t skip_ = 0;    // its bytes before the trailing length still to pass
  uint8_t held_[12] = {};
  size_t have_ = 0;  // of held_: the head (12 bytes), or the trailing length (4)
  bool inTail_ = false;
};

// The bytes that the whole blocks at the start of bytes take (a little-endian section's).
size_t JnlWholeBlocks(std::span<const uint8_t> bytes);
