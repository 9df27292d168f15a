// 8250/16450 UART register model (National 8250 / 16450 data sheet). Receive only: THR writes
// and the FIFO control register have no effect, nothing is ever transmitted. A backend (the
// Linux tty binding) hears line-setting and modem-control changes; the interrupt output is
// gated by MCR OUT2 as on PC hardware and drives the line given at construction. The modem
// status register follows the lines a modem event brings (LineEvent::Modem): their state in
// bits 7-4, the deltas in bits 3-0 (TERI on the trailing edge of RI only), cleared by a read
// of MSR; with IER bit 3 a delta raises the modem-status interrupt, the lowest of four.
#pragma once

#include <cstdint>

#include "core/line_event.h"

class UartBackend {
 public:
  virtual ~UartBackend() = default;
  // LCR written with DLAB clear: the line settings now in force.
  virtual void LineSettings(uint16_t divisor, uint8_t lcr) = 0;
  // MCR written: DTR bit 0, RTS bit 1.
  virtual void ModemControl(uint8_t mcr) = 0;
};

class Uart8250 {
 public:
  // Register offsets.
  static constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3,
                       MCR = 4, LSR = 5, MSR = 6, SCR = 7;
  // LSR bits.
  static constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08,
                           LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40;
  static constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
  // IER bits.
  static constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;
  // IIR values: 1 none pending, else the source in priority order.
  static constexpr uint8_t IIR_NONE = 0x01, IIR_RLS = 0x06, IIR_RDA = 0x04, IIR_THRE = 0x02,
                           IIR_MS = 0x00;
  static constexpr uint8_t LCR_DLAB = 0x80, LCR_BREAK = 0x40;
  static constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
  // MSR bits.
  static constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
                           MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;
  static constexpr uint8_t MSR_DELTAS = 0x0F;

  // The interrupt output: called with the new level whenever it changes.
  using IrqLine = void (*)(void* context, bool level);
  Uart8250(IrqLine irqLine, void* context, UartBackend* backend = nullptr)
      : irqLine_(irqLine), irqContext_(context), backend_(backend) {}

  inline uint8_t Read(int offset);
  void Write(int offset, uint8_t value);
  // A character (or condition) arriving from the line.
  inline void Receive(LineEvent event, uint8_t byte = 0);

  // What a receive handler reads for a character: Receive, then reads of IIR, RBR and LSR,
  // leaving the registers as those reads do. For a UART whose interrupt line is low before
  // and after (nothing pending, IER without THRE): the line's pulse in between, which the
  // interrupt controller's acknowledge and end of interrupt cancel, is left out.
  struct HandlerReads {
    uint8_t iir, rbr, lsr;
  };
  inline HandlerReads ReceiveAndRead(LineEvent event, uint8_t byte);

  // Every register and latch, for comparing two UARTs.
  struct Registers {
    uint8_t rbr, ier, lcr, mcr, lsr, msr, scr, dll, dlm;
    bool threPending, irq;
    bool operator==(const Registers&) const = default;
  };
  Registers State() const {
    return {rbr_, ier_, lcr_, mcr_, lsr_, msr_, scr_, dll_, dlm_, threPending_, irq_};
  }

  void SetBackend(UartBackend* backend) { backend_ = backend; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Ier() const { return ier_; }
  uint8_t Msr() const { return msr_; }
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  bool DataReady() const { return lsr_ & LSR_DR; }
  // Interrupt identification from enabled-and-pending causes, in priority order.
  uint8_t Identify() const {
    if ((ier_ & IER_RLS) && (lsr_ & LSR_ERRORS)) return IIR_RLS;
    if ((ier_ & IER_RDA) && (lsr_ & LSR_DR)) return IIR_RDA;
    if ((ier_ & IER_THRE) && threPending_) return IIR_THRE;
    if ((ier_ & IER_MS) && (msr_ & MSR_DELTAS)) return IIR_MS;
    return IIR_NONE;
  }
  // MSR's line bits for a modem event's lines (LINE_*).
  static constexpr uint8_t MsrLines(uint8_t lines) {
    return static_cast<uint8_t>(
        ((lines & LINE_CTS) ? MSR_CTS : 0) | ((lines & LINE_DSR) ? MSR_DSR : 0) |
        ((lines & LINE_RI) ? MSR_RI : 0) | ((lines & LINE_DCD) ? MSR_DCD : 0));
  }

 private:
  inline void Latch(LineEvent event, uint8_t byte);
  uint8_t ReadIir() {
    uint8_t v = Identify();
    if (v == IIR_THRE) threPending_ = false;  // reading IIR clears the THRE cause
    return v;
  }
  uint8_t ReadRbr() {
    lsr_ &= static_cast<uint8_t>(~LSR_DR);
    return rbr_;
  }
  uint8_t ReadLsr() {
    uint8_t v = lsr_;
    lsr_ &= static_cast<uint8_t>(~LSR_ERRORS);
    return v;
  }
  void LatchLines(uint8_t lines) {
    uint8_t now = MsrLines(lines), was = msr_ & 0xF0, changed = now ^ was;
    uint8_t deltas = static_cast<uint8_t>(
        ((changed & MSR_CTS) ? MSR_DCTS : 0) | ((changed & MSR_DSR) ? MSR_DDSR : 0) |
        ((changed & was & MSR_RI) ? MSR_TERI : 0) | ((changed & MSR_DCD) ? MSR_DDCD : 0));
    msr_ = static_cast<uint8_t>(now | (msr_ & MSR_DELTAS) | deltas);
  }
  void UpdateIrq() {
    bool level = Identify() != IIR_NONE && (mcr_ & MCR_OUT2);
    if (level != irq_) {
      irq_ = level;
      if (irqLine_) irqLine_(irqContext_, level);
    }
  }

  IrqLine irqLine_;
  void* irqContext_;
  UartBackend* backend_;
  uint8_t rbr_ = 0, ier_ = 0, lcr_ = 0x03, mcr_ = 0, lsr_ = LSR_THRE | LSR_TEMT, msr_ = 0, scr_ = 0,
          dll_ = 0x0C, dlm_ = 0;
  bool threPending_ = false;
  bool irq_ = false;
};

// Inline: the receive handler reads IIR, RBR and LSR for every character.
uint8_t Uart8250::Read(int offset) {
  uint8_t v = 0;
  switch (offset & 7) {
    case RBR:
      if (lcr_ & LCR_DLAB) return dll_;
      v = ReadRbr();
      break;
    case IER:
      return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
    case IIR:
      v = ReadIir();
      break;
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      v = ReadLsr();
      break;
    case MSR:
      v = msr_;
      msr_ &= 0xF0;  // reading MSR clears its deltas
      break;
    case SCR:
      return scr_;
  }
  UpdateIrq();
  return v;
}

void Uart8250::Receive(LineEvent event, uint8_t byte) {
  Latch(event, byte);
  UpdateIrq();
}

Uart8250::HandlerReads Uart8250::ReceiveAndRead(LineEvent event, uint8_t byte) {
  // A data byte with nothing latched and no error, the data interrupt on (a handler's run):
  // IIR shows RDA, and the reads leave the UART as it was but for RBR, as below.
  if (event == LineEvent::Data && (ier_ & IER_RDA) && !(lsr_ & (LSR_DR | LSR_ERRORS))) {
    rbr_ = byte;
    return {IIR_RDA, byte, lsr_};
  }
  Latch(event, byte);
  HandlerReads r;
  r.iir = ReadIir();
  r.rbr = ReadRbr();  // DLAB is clear where a handler runs
  r.lsr = ReadLsr();
  return r;
}

void Uart8250::Latch(LineEvent event, uint8_t byte) {
  if (event == LineEvent::Modem) {
    LatchLines(byte);  // no character: RBR and LSR stay as they are
  } else if (event == LineEvent::Overrun) {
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
      case LineEvent::Modem:
        break;
    }
    lsr_ |= LSR_DR;
  }
}
