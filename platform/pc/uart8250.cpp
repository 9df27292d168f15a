#include "platform/pc/uart8250.h"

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
