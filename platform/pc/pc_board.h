// The PC as the capture logic sees it: two UARTs (COM1 0x3F8 on IRQ4, COM2 0x2F8 on IRQ3),
// the 8259 at 0x20/0x21, timer channel 0 at 0x40/0x43, 256 interrupt vectors and the
// interrupt flag. SimMachine and LinuxMachine are this board with different clocks and line
// event sources.
//
// Interrupt flag: a disable depth, so that nested disabled sections (a ring reset inside the
// stop match) do not enable early. Entering a handler counts as one level, as the CPU clears
// IF on entry; a pending interrupt is taken whenever the depth returns to 0.
#pragma once

#include <array>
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

class PcBoard : public Machine, protected Clock {
 public:
  PcBoard();

  uint8_t In(uint16_t port) override { return BoardIn(port); }
  void Out(uint16_t port, uint8_t value) override { BoardOut(port, value); }
  uint32_t Ticks() override { return BoardTicks(); }
  SerVector GetVector(int n) override { return vectors_[n & 0xFF]; }
  void SetVector(int n, SerVector handler) override { vectors_[n & 0xFF] = handler; }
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

  Uart8250& Uart(int com) { return com == 2 ? com2_ : com1_; }
  Pic8259& Pic() { return pic_; }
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

  // Takes every interrupt that is pending while the flag is set. Inside a handler (the
  // common case of an access) it returns at once.
  void Dispatch() {
    if (disableDepth_ != 0 || dispatching_) return;  // the outer loop takes what a handler left
    DispatchPending();
  }

 private:
  void DispatchPending();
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
  int disableDepth_ = 0;
  bool dispatching_ = false;
};
