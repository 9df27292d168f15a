#include "platform/pc/pc_board.h"

PcBoard::PcBoard()
    : pit_(*this),
      com1_([this](bool level) { pic_.SetLine(PC_COM1_IRQ, level); }),
      com2_([this](bool level) { pic_.SetLine(PC_COM2_IRQ, level); }) {}

uint8_t PcBoard::In(uint16_t port) {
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

void PcBoard::Out(uint16_t port, uint8_t value) {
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

void PcBoard::Enable() {
  if (disableDepth_ > 0) --disableDepth_;
  Dispatch();
}

void PcBoard::Receive(int com, LineEvent event, uint8_t byte) {
  Uart(com).Receive(event, byte);
  Dispatch();
}

void PcBoard::Dispatch() {
  if (disableDepth_ != 0 || dispatching_) return;  // the outer loop takes whatever a handler left pending
  dispatching_ = true;
  while (disableDepth_ == 0) {
    int irq = pic_.Pending();
    if (irq < 0) break;
    pic_.Acknowledge(irq);
    SerVector handler = vectors_[8 + irq];
    ++disableDepth_;
    dispatching_ = false;
    if (handler)
      handler();
    else
      pic_.Write(Pic8259::COMMAND, Pic8259::EOI);  // the BIOS default handler only acknowledges
    dispatching_ = true;
    --disableDepth_;
  }
  dispatching_ = false;
}
