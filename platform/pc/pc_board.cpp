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

bool PcBoard::BatchReady(int com) const {
  int irq = com == 2 ? PC_COM2_IRQ : PC_COM1_IRQ;
  const BatchEntry& entry = batch_[8 + irq];
  const Uart8250& uart = com == 2 ? com2_ : com1_;
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  constexpr uint8_t kPlainIer = Uart8250::IER_RDA | Uart8250::IER_RLS;
  return disableDepth_ == 0 && !dispatching_ &&  // taken at once
         entry.batch && entry.handler && entry.handler == vectors_[8 + irq] &&
         uart.Ier() == kPlainIer && (uart.Mcr() & Uart8250::MCR_OUT2) &&
         !(uart.Lcr() & Uart8250::LCR_DLAB) &&
         uart.Identify() == Uart8250::IIR_NONE &&                     // its line is low
         !(pic_.imr & bit) && pic_.isr == 0 && pic_.Pending() < 0 &&  // served next, alone
         pit_.Idle();
}

inline SerRxItem PcBoard::ItemOf(Uart8250& uart, uint64_t ns, LineEvent event, uint8_t byte,
                                 uint8_t com) {
  uint64_t clocks = PitClocks(ns);
  Uart8250::HandlerReads r = uart.ReceiveAndRead(event, byte);
  return {static_cast<uint32_t>(clocks >> 16),
          Pit8254::CountAt(clocks),
          Pit8254::StatusAt(clocks),
          r.iir,
          r.rbr,
          r.lsr,
          com};
}

template <class Char>
void PcBoard::BatchStretch(int com, const Char* chars, size_t n) {
  SerBatchVector batch = batch_[8 + (com == 2 ? PC_COM2_IRQ : PC_COM1_IRQ)].batch;
  Uart8250& uart = Uart(com);
  SerRxItem items[kRunChunk];
  for (size_t at = 0; at < n;) {
    size_t k = n - at < kRunChunk ? n - at : kRunChunk;
    size_t m = 0;
    for (size_t i = 0; i < k; ++i) {
      const Char& c = chars[at + i];
      if (c.event == LineEvent::Modem) {
        // No character and, with IER 0x05, no interrupt: the MSR alone takes it.
        uart.Receive(c.event, c.byte);
        continue;
      }
      items[m++] = ItemOf(uart, c.ns, c.event, c.byte, static_cast<uint8_t>(com));
    }
    at += k;
    SetCharTime(chars[at - 1].ns);
    if (m > 0) batch(items, m);
  }
}

void PcBoard::MixedBatch(const PortChar* chars, size_t n) {
  SerRxItem items[kRunChunk];
  for (size_t at = 0; at < n;) {
    size_t k = n - at < kRunChunk ? n - at : kRunChunk;
    size_t m = 0;
    for (size_t i = 0; i < k; ++i) {
      const PortChar& c = chars[at + i];
      Uart8250& uart = c.com == 2 ? com2_ : com1_;
      if (c.event == LineEvent::Modem) {
        uart.Receive(c.event, c.byte);  // as in BatchStretch
        continue;
      }
      items[m++] = ItemOf(uart, c.ns, c.event, c.byte, c.com == 2 ? 2 : 1);
    }
    at += k;
    SetCharTime(chars[at - 1].ns);
    if (m > 0) mixed_.mixed(items, m);
  }
}

// The end of the stretch of one port that begins at i.
static size_t StretchEnd(const PortChar* chars, size_t i, size_t n) {
  size_t j = i + 1;
  while (j < n && chars[j].com == chars[i].com) ++j;
  return j;
}

bool PcBoard::ReceiveMixed(const PortChar* chars, size_t n) {
  bool has[2] = {false, false};
  for (size_t i = 0; i < n; ++i) has[chars[i].com == 2 ? 1 : 0] = true;
  if ((has[0] && !BatchReady(1)) || (has[1] && !BatchReady(2))) {
    LineChar run[kRunChunk];
    for (size_t i = 0; i < n;) {
      size_t j = StretchEnd(chars, i, n);
      for (size_t at = i; at < j;) {
        size_t k = j - at < kRunChunk ? j - at : kRunChunk;
        for (size_t m = 0; m < k; ++m)
          run[m] = {chars[at + m].ns, chars[at + m].event, chars[at + m].byte};
        ReceiveRun(chars[i].com, run, k);
        at += k;
      }
      i = j;
    }
    return false;
  }
  ++disableDepth_;  // as on entering a handler
  // The mixed handler where it stands for the batch handlers the ports' characters would get.
  bool mixed = mixed_.mixed && (!has[0] || mixed_.batch[0] == batch_[8 + PC_COM1_IRQ].batch) &&
               (!has[1] || mixed_.batch[1] == batch_[8 + PC_COM2_IRQ].batch);
  if (mixed) {
    MixedBatch(chars, n);
  } else {
    for (size_t i = 0; i < n;) {
      size_t j = StretchEnd(chars, i, n);
      BatchStretch(chars[i].com, chars + i, j - i);
      i = j;
    }
  }
  --disableDepth_;
  return true;
}

bool PcBoard::ReceiveRun(int com, const LineChar* chars, size_t n) {
  if (n == 0) return false;
  if (!BatchReady(com)) {
    for (size_t i = 0; i < n; ++i) {
      SetCharTime(chars[i].ns);
      Receive(com, chars[i].event, chars[i].byte);
    }
    return false;
  }
  // Each character raises the line, is acknowledged, read and ended: the controller and the
  // line end as they were, and the UART as its reads leave it.
  ++disableDepth_;  // as on entering a handler
  BatchStretch(com, chars, n);
  --disableDepth_;
  return true;
}
