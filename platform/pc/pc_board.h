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

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  uint32_t Ticks() override { return pit_.Ticks(); }
  SerVector GetVector(int n) override { return vectors_[n & 0xFF]; }
  void SetVector(int n, SerVector handler) override { vectors_[n & 0xFF] = handler; }
  void Disable() override { ++disableDepth_; }
  void Enable() override;

  // A line event on COM1 (com 1) or COM2 (com 2); the interrupt follows if it is enabled.
  void Receive(int com, LineEvent event, uint8_t byte = 0);

  Uart8250& Uart(int com) { return com == 2 ? com2_ : com1_; }
  Pic8259& Pic() { return pic_; }
  bool InterruptsEnabled() const { return disableDepth_ == 0; }
  using Clock::NowNs;

 protected:
  // Takes every interrupt that is pending while the flag is set.
  void Dispatch();

 private:
  Pic8259 pic_;
  Pit8254 pit_;
  Uart8250 com1_;
  Uart8250 com2_;
  std::array<SerVector, 256> vectors_{};
  int disableDepth_ = 0;
  bool dispatching_ = false;
};
