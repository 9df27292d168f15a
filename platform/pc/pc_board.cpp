#include "platform/pc/pc_board.h"

PcBoard::PcBoard()
    : pit_(*this), com1_(&PcBoard::Com1Line, this), com2_(&PcBoard::Com2Line, this) {}

void PcBoard::DispatchPending() {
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
