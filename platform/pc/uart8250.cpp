#include "platform/pc/uart8250.h"

uint8_t Uart8250::Identify() const {
  if ((ier_ & IER_RLS) && (lsr_ & LSR_ERRORS)) return IIR_RLS;
  if ((ier_ & IER_RDA) && (lsr_ & LSR_DR)) return IIR_RDA;
  if ((ier_ & IER_THRE) && threPending_) return IIR_THRE;
  return IIR_NONE;  // modem status never changes here: no modem lines are watched
}

void Uart8250::UpdateIrq() {
  bool level = Identify() != IIR_NONE && (mcr_ & MCR_OUT2);
  if (level != irq_) {
    irq_ = level;
    if (irqLine_) irqLine_(level);
  }
}

uint8_t Uart8250::Read(int offset) {
  uint8_t v = 0;
  switch (offset & 7) {
    case RBR:
      if (lcr_ & LCR_DLAB) return dll_;
      v = rbr_;
      lsr_ &= static_cast<uint8_t>(~LSR_DR);
      break;
    case IER:
      return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
    case IIR:
      v = Identify();
      if (v == IIR_THRE) threPending_ = false;  // reading IIR clears the THRE cause
      break;
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      v = lsr_;
      lsr_ &= static_cast<uint8_t>(~LSR_ERRORS);
      break;
    case MSR:
      return msr_;
    case SCR:
      return scr_;
  }
  UpdateIrq();
  return v;
}

void Uart8250::Write(int offset, uint8_t value) {
  switch (offset & 7) {
    case THR:
      if (lcr_ & LCR_DLAB) dll_ = value;
      // THR: never transmitted.
      break;
    case IER:
      if (lcr_ & LCR_DLAB) {
        dlm_ = value;
      } else {
        if ((value & IER_THRE) && !(ier_ & IER_THRE)) threPending_ = true;  // THR is empty
        ier_ = value & 0x0F;
      }
      break;
    case FCR:
      break;  // an 8250 has no FIFO
    case LCR:
      lcr_ = value;
      if (!(value & LCR_DLAB) && backend_) backend_->LineSettings(Divisor(), value);
      break;
    case MCR:
      mcr_ = value & 0x1F;
      if (backend_) backend_->ModemControl(mcr_);
      break;
    case SCR:
      scr_ = value;
      break;
    default:
      break;
  }
  UpdateIrq();
}

void Uart8250::Receive(LineEvent event, uint8_t byte) {
  if (event == LineEvent::Overrun) {
    lsr_ |= LSR_OE;  // characters lost before this UART's register
  } else {
    if (lsr_ & LSR_DR) lsr_ |= LSR_OE;  // the previous byte was never read
    switch (event) {
      case LineEvent::Data:
        rbr_ = byte;
        break;
      case LineEvent::Break:
        rbr_ = 0;
        lsr_ |= LSR_BI | LSR_FE;
        break;
      case LineEvent::Framing:
        rbr_ = byte;
        lsr_ |= LSR_FE;
        break;
      case LineEvent::Parity:
        rbr_ = byte;
        lsr_ |= LSR_PE;
        break;
      case LineEvent::Overrun:
        break;
    }
    lsr_ |= LSR_DR;
  }
  UpdateIrq();
}
