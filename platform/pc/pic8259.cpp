#include "platform/pc/pic8259.h"

void Pic8259::SetLine(int irq, bool level) {
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  if (level && !(lines_ & bit)) irr |= bit;
  lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
}

uint8_t Pic8259::Read(uint16_t port) const { return port == MASK ? imr : irr; }

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == MASK) {
    imr = value;
  } else if (value == EOI) {
    for (int i = 0; i < 8; ++i)
      if (isr & (1u << i)) {
        isr &= static_cast<uint8_t>(~(1u << i));
        break;
      }
  }
}

int Pic8259::Pending() const {
  uint8_t req = irr & static_cast<uint8_t>(~imr);
  if (!req) return -1;  // the common case, asked after every enable
  for (int i = 0; i < 8; ++i) {
    if (isr & (1u << i)) return -1;
    if (req & (1u << i)) return i;
  }
  return -1;
}

void Pic8259::Acknowledge(int irq) {
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr &= static_cast<uint8_t>(~bit);
  isr |= bit;
}
