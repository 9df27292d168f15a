// 8250/16450 UART register model (National 8250 / 16450 data sheet). Receive only: THR writes
// and the FIFO control register have no effect, nothing is ever transmitted. A backend (the
// Linux tty binding) hears line-setting and modem-control changes; the interrupt output is
// gated by MCR OUT2 as on PC hardware and drives the line given at construction.
#pragma once

#include <cstdint>
#include <functional>

class UartBackend {
 public:
  virtual ~UartBackend() = default;
  // LCR written with DLAB clear: the line settings now in force.
  virtual void LineSettings(uint16_t divisor, uint8_t lcr) = 0;
  // MCR written: DTR bit 0, RTS bit 1.
  virtual void ModemControl(uint8_t mcr) = 0;
};

enum class LineEvent { Data, Break, Framing, Parity, Overrun };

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

  explicit Uart8250(std::function<void(bool)> irqLine, UartBackend* backend = nullptr)
      : irqLine_(std::move(irqLine)), backend_(backend) {}

  uint8_t Read(int offset);
  void Write(int offset, uint8_t value);
  // A character (or condition) arriving from the line.
  void Receive(LineEvent event, uint8_t byte = 0);

  void SetBackend(UartBackend* backend) { backend_ = backend; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Ier() const { return ier_; }
  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  bool DataReady() const { return lsr_ & LSR_DR; }
  // Interrupt identification from enabled-and-pending causes, in priority order.
  uint8_t Identify() const;

 private:
  void UpdateIrq();

  std::function<void(bool)> irqLine_;
  UartBackend* backend_;
  uint8_t rbr_ = 0, ier_ = 0, lcr_ = 0x03, mcr_ = 0, lsr_ = LSR_THRE | LSR_TEMT, msr_ = 0,
          scr_ = 0, dll_ = 0x0C, dlm_ = 0;
  bool threPending_ = false;
  bool irq_ = false;
};
