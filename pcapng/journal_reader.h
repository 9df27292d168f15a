// JnlReader: pcapng bytes in, line events and marks out in delivery order, with the exact
// machine time of every byte. Pure and incremental: the caller feeds bytes as it reads them
// (a file of any size in pieces) and takes items until the reader needs more; it holds one
// block and the packets whose bytes are still to be merged, never the whole input.
//
// - Sections in either byte order; each section's epoch (KE-MIR's EPOCH option) turns the
//   packets' UTC times back into machine times. A section without one (another program's)
//   has epoch 0: its times are UTC ns.
// - KE-MIR's packets give their bytes with the times of the TIMES option; others give every
//   byte the packet's time. Interfaces map to ports by KE-MIR's PORT option, else id 0 to
//   COM1 and any other to COM2. RTAC serial packets give data (TX or RX start and other
//   codes), a break, framing or parity error per byte, an overrun, or a mark (KE-MIR's MARK
//   option; data lost without one is a mark of events lost, a status change without bytes
//   one of modem lines, from its control-line byte); other link types give data.
// - A long packet's times may come in several TIMES options in a row: their data is joined.
// - What is whole by its lengths but not understood is passed over and counted by kind
//   (Skipped()), never a fault: blocks of other types (statistics are known and not read),
//   options that pcapng does not define for their block, custom options of other PENs,
//   options of ours of a kind or a size not known, marks of a kind not known, packets of an
//   interface not described or without anything in them to give. KE-MIR's TIMES that do
//   not fit their packet's bytes are passed over too: the bytes take the packet's time.
// - A fault stops the reading after everything before the block was given out: what is not
//   whole by its lengths (a block length that is too small, not a multiple of 4 or not the
//   same at both ends, a packet or an option beyond its block), input that is no pcapng (no
//   section header first, a byte-order magic that is none, a major version not 1), and
//   what the reader's memory is held to (a block over 16 MiB, over 4096 interfaces in a
//   section); so does input that ends within a block. Problem() then says which block, at
//   what offset, and what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcapng/journal_merge.h"
#include "pcapng/journal_types.h"

// The largest block read: far more than a journal writes, and what any allocation is held to.
constexpr uint32_t JNL_MAX_BLOCK_BYTES = 16u << 20;
constexpr uint32_t JNL_MAX_INTERFACES = 4096;  // per section
// Packets held for the merge at most; beyond, the earliest events go out regardless.
constexpr size_t JNL_MAX_HELD_BYTES = 64u << 20;
constexpr size_t JNL_MAX_HELD_RUNS = 65536;

// Events in one batch at most: a few pages, so that the caller reads them from the cache.
constexpr size_t JNL_BATCH_EVENTS = 2048;

// Kinds of things passed over at most; beyond, they are counted as one more kind, this.
constexpr size_t JNL_MAX_SKIP_KINDS = 32;
constexpr const char* JNL_SKIPPED_OTHERS = "things of other kinds";

enum class JnlStep { Item, NeedInput, End };

// Something well-formed that the reader passed over, and how often.
struct JnlSkipped {
  std::string what;  // "block of type 0x00000BAD", "enhanced packet option 99", ...
  uint64_t count = 0;
};

class JnlReader {
 public:
  // Appends input; nothing is parsed until Next asks for it.
  void Feed(const uint8_t* data, size_t n);
  // No more input will come.
  void Finish();
  // The next item; NeedInput when a block is incomplete and more may come; End after the
  // last item (Problem() is then "" for input that ended cleanly after a whole block).
  JnlStep Next(JnlItem* item);
  // The same items many at a time, the way to read a long file: Item when batch holds a mark
  // or up to JNL_BATCH_EVENTS events (JnlBatch), else as Next. Next and NextBatch may be
  // mixed: they give one order.
  JnlStep NextBatch(JnlBatch* batch);
  const std::string& Problem() const { return problem_; }
  // What was passed over so far, by kind, in the order first met.
  const std::vector<JnlSkipped>& Skipped() const { return skipped_; }
  uint64_t BlocksRead() const { return blocks_; }
  // Bytes of the blocks parsed without a fault: where this reader stopped. A block it does not
  // understand stops it there, so this is no measure of what is whole in a file (for that,
  // JnlBlockWalk).
  uint64_t ParsedBytes() const { return offset_; }

 private:
  enum class Parse { Done, NeedMore, SectionAhead, Fault };
  struct Interface {
    uint16_t linkType = 0;
    int com = 1;
    bool binary = false;   // if_tsresol: 2^-exponent instead of 10^-exponent
    uint8_t exponent = 6;  // microseconds unless the interface says otherwise
    int64_t offsetS = 0;   // if_tsoffset
    JnlLine line;
  };

  // Whether the merge is to give out its earliest event now, whatever may come later.
  bool TakeAll() const;
  // A block parsed after the merge gave nothing; false when nothing more comes.
  bool Refill(JnlStep* step);
  Parse BlockHeader(uint32_t* type, uint32_t* length);
  Parse ParseBlock();
  bool Fault(uint32_t type, const std::string& what);
  void Skip(const std::string& what);
  // An option that is neither standard for its block nor one of ours that the block reads.
  void SkipOption(uint32_t block, uint16_t code, const uint8_t* v, uint16_t n);
  bool ParseSection(const uint8_t* p, uint32_t length);
  bool ParseInterface(const uint8_t* p, uint32_t length);
  bool ParsePacket(const uint8_t* p, uint32_t length);
  // A packet's events: data, line conditions or a mark (mark: the MARK option, or null).
  // False when the packet gives nothing (what it is was passed over).
  bool FillRun(const Interface& iface, const uint8_t* data, uint32_t caplen, const uint8_t* mark,
               size_t markBytes, JnlRun* run);
  JnlMark MarkOf(const uint8_t* mark, size_t markBytes, int com) const;
  void CutShort();
  uint64_t MachineNs(const Interface& iface, uint64_t stamp) const;
  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;
  uint64_t Get64(const uint8_t* p) const;

  std::vector<uint8_t> buf_;
  size_t pos_ = 0;       // the next block in buf_
  uint64_t offset_ = 0;  // its offset in the input
  uint64_t blocks_ = 0;  // whole blocks read
  bool finished_ = false;
  bool stopped_ = false;  // at a fault or the end: nothing more is parsed
  bool drain_ = false;    // a new section waits until the merge is empty
  std::string problem_;
  std::vector<JnlSkipped> skipped_;

  bool inSection_ = false;
  bool swap_ = false;
  uint64_t epochNs_ = 0;
  uint32_t section_ = 0;
  std::vector<Interface> interfaces_;

  JnlMerge merge_;
  uint64_t frontier_ = 0;  // the last packet's first time: no later packet begins before it
  uint64_t seq_ = 0;
};
