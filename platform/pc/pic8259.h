// 8259A interrupt controller (master only), edge-triggered as the PC programs it: a rising
// request line sets its IRR bit; acknowledging moves it to ISR; a non-specific EOI (0x20 to
// port 0x20) clears the highest-priority ISR bit. IRQ 0 has the highest priority, so IRQ3
// (COM2) is served before IRQ4 (COM1), and an IRQ in service blocks itself and all below.
#pragma once

#include <cstdint>

class Pic8259 {
 public:
  static constexpr uint16_t COMMAND = 0x20;
  static constexpr uint16_t MASK = 0x21;
  static constexpr uint8_t EOI = 0x20;

  void SetLine(int irq, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(lines_ & bit)) irr |= bit;
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
  }
  uint8_t Read(uint16_t port) const { return port == MASK ? imr : irr; }
  void Write(uint16_t port, uint8_t value) {
    if (port == MASK)
      imr = value;
    else if (value == EOI)
      isr &= static_cast<uint8_t>(isr - 1);  // clears the lowest bit set: the highest priority
  }

  // The IRQ the CPU would take now, or -1.
  int Pending() const {
    uint8_t req = irr & static_cast<uint8_t>(~imr);
    if (!req) return -1;  // the common case, asked after every access
    int first = __builtin_ctz(req);
    if (isr && __builtin_ctz(isr) <= first) return -1;  // in service: blocks itself and below
    return first;
  }
  void Acknowledge(int irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    irr &= static_cast<uint8_t>(~bit);
    isr |= bit;
  }

  // The request lines' levels (bit per IRQ).
  uint8_t Lines() const { return lines_; }

  uint8_t imr = 0xB8;  // as the BIOS leaves it: IRQ3, 4, 5 and 7 masked
  uint8_t irr = 0;
  uint8_t isr = 0;

 private:
  uint8_t lines_ = 0;
};
