// The PC as the capture logic sees it: two UARTs (COM1 0x3F8 on IRQ4, COM2 0x2F8 on IRQ3),
// the 8259 at 0x20/0x21, timer channel 0 at 0x40/0x43, 256 interrupt vectors and the
// interrupt flag. SimMachine and LinuxMachine are this board with different clocks and line
// event sources.
//
// Interrupt flag: a disable depth, so that nested disabled sections (a ring reset inside the
// stop match) do not enable early. Entering a handler counts as one level, as the CPU clears
// IF on entry; a pending interrupt is taken whenever the depth returns to 0.
//
// Runs of characters (ReceiveRun): one port's characters with their times, delivered with one
// call of the batch handler registered beside the port's vector instead of one interrupt per
// character, when that leaves exactly what the interrupts would: the interrupt flag set and
// no handler running, the registered handler still installed, the UART in its plain receive
// state (IER 0x05, OUT2 on, DLAB clear, nothing pending), its IRQ unmasked with nothing in
// service or requested, and the timer's read-back unlatched. Then each character's reads
// (tick count, timer status and count, IIR, RBR, LSR) are worked out from its time and the
// UART model, and the UART, interrupt controller and timer end as the interrupts leave them.
// Both ports' characters (ReceiveMixed) go to the mixed batch handler in one call where it
// stands for the batch handlers both ports have registered, as two chunks read together often
// alternate character by character. A modem change in a run (LineEvent::Modem) is no
// character: it goes into the MSR alone.
// Otherwise the run goes one character at a time (SetCharTime, Receive). A machine using it:
//   - overrides SetCharTime to move the clock its handlers see (SimMachine: its manual clock;
//     LinuxMachine: the delivery window's time);
//   - calls ReceiveRun where a character's interrupt would be taken at once. SimMachine:
//     outside any disabled section. LinuxMachine: under the CPU lock, with one delivery window
//     open around the whole run (window time set to the first character's, the board's flag
//     set), the characters' times clamped as delivery clamps them:
//       open the window at run[0].ns; ReceiveRun(com, run, k); close the window.
//     One window per run instead of one per character: per character the same interrupts are
//     taken at the same times, as Receive dispatches at once while the flag is set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/hw.h"
#include "platform/pc/clock.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/pit8254.h"
#include "platform/pc/uart8250.h"

constexpr uint16_t PC_COM1_BASE = 0x3F8;
constexpr uint16_t PC_COM2_BASE = 0x2F8;
constexpr int PC_COM1_IRQ = 4;
constexpr int PC_COM2_IRQ = 3;

// One character of a run: its machine time and what the line brought.
struct LineChar {
  uint64_t ns;
  LineEvent event;
  uint8_t byte;
};

// One character of a mixed run, both ports' characters in the order they are delivered.
struct PortChar {
  uint64_t ns;
  LineEvent event;
  uint8_t byte;
  uint8_t com;  // 1 or 2
};

class PcBoard : public Machine, protected Clock {
 public:
  PcBoard();

  uint8_t In(uint16_t port) override { return BoardIn(port); }
  void Out(uint16_t port, uint8_t value) override { BoardOut(port, value); }
  uint32_t Ticks() override { return BoardTicks(); }
  SerVector GetVector(int n) override { return vectors_[n & 0xFF]; }
  void SetVector(int n, SerVector handler) override { vectors_[n & 0xFF] = handler; }
  SerBatchVector GetBatchVector(int n) override { return batch_[n & 0xFF].batch; }
  void SetBatchVector(int n, SerBatchVector batch) override {
    batch_[n & 0xFF] = {batch, vectors_[n & 0xFF]};
  }
  void SetMixedBatchVector(SerMixedBatchVector mixed) override {
    mixed_ = {mixed, {batch_[8 + PC_COM1_IRQ].batch, batch_[8 + PC_COM2_IRQ].batch}};
  }
  void Disable() override { ++disableDepth_; }
  void Enable() override {
    if (disableDepth_ > 0) --disableDepth_;
    Dispatch();
  }

  // A line event on COM1 (com 1) or COM2 (com 2); the interrupt follows if it is enabled.
  void Receive(int com, LineEvent event, uint8_t byte = 0) {
    Uart(com).Receive(event, byte);
    Dispatch();
  }

  // A run of line events on one port, in order, each at its own time (see the top). True
  // when the batch handler took it, false when it went one character at a time.
  bool ReceiveRun(int com, const LineChar* chars, size_t n);
  // Both ports' characters in the order given (times non-decreasing), each stretch of one
  // port as a run. Where every port it has characters of is ready for the batch handler, the
  // readiness is looked at once for the whole call: a batch leaves the controller, the timer
  // and the other port as they were, so the other port stays ready. Then the mixed batch
  // handler takes them all in one call where it stands for both ports' batch handlers, else
  // each stretch goes to its port's. Where a port is not ready each stretch goes as
  // ReceiveRun. What it leaves is what one interrupt per character leaves. True when the batch
  // handlers took it all.
  bool ReceiveMixed(const PortChar* chars, size_t n);

  Uart8250& Uart(int com) { return com == 2 ? com2_ : com1_; }
  Pic8259& Pic() { return pic_; }
  const Pit8254& Pit() const { return pit_; }
  bool InterruptsEnabled() const { return disableDepth_ == 0; }
  using Clock::NowNs;

 protected:
  // The register accesses without the virtual call, for machines built on the board.
  uint8_t BoardIn(uint16_t port) {
    uint8_t v = 0xFF;  // an empty bus reads high
    if (port >= PC_COM1_BASE && port < PC_COM1_BASE + 8)
      v = com1_.Read(port - PC_COM1_BASE);
    else if (port >= PC_COM2_BASE && port < PC_COM2_BASE + 8)
      v = com2_.Read(port - PC_COM2_BASE);
    else if (port == Pic8259::COMMAND || port == Pic8259::MASK)
      v = pic_.Read(port);
    else if (port == Pit8254::DATA0)
      v = pit_.ReadData0();
    Dispatch();
    return v;
  }
  void BoardOut(uint16_t port, uint8_t value) {
    if (port >= PC_COM1_BASE && port < PC_COM1_BASE + 8)
      com1_.Write(port - PC_COM1_BASE, value);
    else if (port >= PC_COM2_BASE && port < PC_COM2_BASE + 8)
      com2_.Write(port - PC_COM2_BASE, value);
    else if (port == Pic8259::COMMAND || port == Pic8259::MASK)
      pic_.Write(port, value);
    else if (port == Pit8254::CONTROL)
      pit_.WriteControl(value);
    Dispatch();
  }
  uint32_t BoardTicks() const { return pit_.Ticks(); }

  // The clock a handler sees, moved to the time of the character being delivered. A machine
  // that calls ReceiveRun overrides it; the default leaves the clock alone.
  virtual void SetCharTime(uint64_t) {}

  // Takes every interrupt that is pending while the flag is set. Inside a handler (the
  // common case of an access) it returns at once.
  void Dispatch() {
    if (disableDepth_ != 0 || dispatching_) return;  // the outer loop takes what a handler left
    DispatchPending();
  }

 private:
  struct BatchEntry {
    SerBatchVector batch;
    SerVector handler;  // the vector it was registered beside
  };
  struct MixedEntry {
    SerMixedBatchVector mixed;
    SerBatchVector batch[2];  // COM1's and COM2's, as registered when it was set
  };
  static constexpr size_t kRunChunk = 64;  // items handed to the batch handler at once

  void DispatchPending();
  bool BatchReady(int com) const;
  // One port's stretch of characters (LineChar or PortChar) into its batch handler
  // (BatchReady holds; the caller counts the entry into the handler).
  template <class Char>
  void BatchStretch(int com, const Char* chars, size_t n);
  // Both ports' characters into the mixed batch handler (both ports' BatchReady hold).
  void MixedBatch(const PortChar* chars, size_t n);
  // The reads a handler makes for a character of a UART in its plain receive state.
  static SerRxItem ItemOf(Uart8250& uart, uint64_t ns, LineEvent event, uint8_t byte, uint8_t com);
  static void Com1Line(void* board, bool level) {
    static_cast<PcBoard*>(board)->pic_.SetLine(PC_COM1_IRQ, level);
  }
  static void Com2Line(void* board, bool level) {
    static_cast<PcBoard*>(board)->pic_.SetLine(PC_COM2_IRQ, level);
  }

  Pic8259 pic_;
  Pit8254 pit_;
  Uart8250 com1_;
  Uart8250 com2_;
  std::array<SerVector, 256> vectors_{};
  std::array<BatchEntry, 256> batch_{};
  MixedEntry mixed_{};
  int disableDepth_ = 0;
  bool dispatching_ = false;
};
