#include "capture/uart.h"

#include "capture/ring.h"
#include "core/settings.h"
#include "platform/hw.h"

SerSavedUart serSaved[2];

namespace {

constexpr uint16_t kBases[2] = {SER_COM1_BASE, SER_COM2_BASE};

// 8250 register offsets from the port's base (RBR and, with DLAB set, DLL/DLM share 0 and 1).
constexpr int RBR = 0, DLL = 0, DLM = 1, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5;
// LCR: bits 1-0 word length - 5, bit 2 two stop bits, bit 3 parity enable, bit 4 even parity,
// bit 7 divisor latch access.
constexpr uint8_t LCR_WORD7 = 0x02, LCR_STOP2 = 0x04, LCR_PARITY = 0x08, LCR_EVEN = 0x10,
                  LCR_DLAB = 0x80;
// MCR: DTR, RTS, and OUT2, which gates the UART's interrupt onto the bus on a PC.
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
// IER: received data available and receiver line status interrupts.
constexpr uint8_t IER_RDA = 0x01, IER_RLS = 0x04;

// 8259: command and mask ports, the non-specific end of interrupt.
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t PIC_COM_BITS = SER_COM1_PIC_BIT | SER_COM2_PIC_BIT;  // IRQ4 and IRQ3
// 8254: counter 0 data and the control port; read-back command 11 0 0 001 0: latch count and
// status (bits 5 and 4 clear) of counter 0 (bit 1).
constexpr uint16_t PIT_DATA0 = 0x40, PIT_CONTROL = 0x43;
constexpr uint8_t PIT_READBACK_COUNTER0 = 0xC2;
constexpr uint8_t PIT_STATUS_OUT = 0x80;  // output pin in the latched status

SerVector gSavedVectors[2];

// The handler's work once the registers are read: the timer word from the latched status and
// count, then the ring step. A count of 0 is the reload value 65536, read in the clock after
// OUT toggled: taken as 0 it would put the event half a period late and, against the next
// event in the same tick, make the time run backwards. At the start of a tick the word tops
// out at 65535.
inline void RxStore(CapRingProducer& ring, int port, const SerRxItem& r) {
  uint32_t count = r.pitCount == 0 ? 65536u : r.pitCount;
  uint32_t word = ((r.pitStatus & PIT_STATUS_OUT) << 8) + (count >> 1);
  uint16_t timerWord = static_cast<uint16_t>(word > 0xFFFF ? 0xFFFF : word);
  CapRingPutAt(ring, port, r.iir, r.rbr, r.lsr, r.ticks, timerWord);
}

void SetMcrBit(uint8_t bit, bool on) {
  for (uint16_t base : kBases) {
    uint8_t mcr = SerHwIn(base + MCR);
    SerHwOut(base + MCR, on ? (mcr | bit) : (mcr & static_cast<uint8_t>(~bit)));
  }
}

}  // namespace

uint8_t SerLineControl(int dataBitsIndex, int stopBitsIndex, int parityIndex) {
  uint8_t l =
      static_cast<uint8_t>(LCR_DLAB + LCR_WORD7 + dataBitsIndex + stopBitsIndex * LCR_STOP2);
  if (parityIndex == 0) l |= LCR_PARITY;
  if (parityIndex == 1) l |= LCR_PARITY | LCR_EVEN;
  return l;
}

uint16_t SerDivisor(int baudIndex) {
  // Indices outside 0..8 would shift beyond the divisor; keep them at the ends.
  if (baudIndex < 0) baudIndex = 0;
  if (baudIndex > 8) baudIndex = 8;
  return static_cast<uint16_t>(384 / (1 << baudIndex));
}

JnlLine JnlLineOfSettings() {
  const CfgSettings& s = cfgSettings;
  JnlLine line;
  line.baud = 115200u / SerDivisor(s.baudIndex);
  line.dataBits = s.dataBitsIndex == 0 ? 7 : 8;
  line.parity = s.parityIndex == 0 ? 'O' : s.parityIndex == 1 ? 'E' : 'N';
  line.stopBits = s.stopBitsIndex == 1 ? 2 : 1;
  return line;
}

void SerSaveUarts() {
  for (int i = 0; i < 2; ++i) {
    uint16_t base = kBases[i];
    serSaved[i].lcr = SerHwIn(base + LCR);
    SerHwOut(base + LCR, LCR_DLAB);
    serSaved[i].dll = SerHwIn(base + DLL);
    serSaved[i].dlm = SerHwIn(base + DLM);
  }
  SerProgramUarts();
}

void SerProgramUarts() {
  const CfgSettings& s = cfgSettings;
  SerHwLock lock;  // no handler may read offset 0 while DLAB is set
  uint8_t l = SerLineControl(s.dataBitsIndex, s.stopBitsIndex, s.parityIndex);
  for (uint16_t base : kBases) SerHwOut(base + LCR, l);
  uint16_t d = SerDivisor(s.baudIndex);
  for (uint16_t base : kBases) {
    SerHwOut(base + DLL, d & 0xFF);
    SerHwOut(base + DLM, d >> 8);
  }
  for (uint16_t base : kBases) SerHwOut(base + LCR, l & ~LCR_DLAB);
  if (s.dtrMode == 0 || s.dtrMode == 1) SetMcrBit(MCR_DTR, s.dtrMode == 0);
  if (s.rtsMode == 0 || s.rtsMode == 1) SetMcrBit(MCR_RTS, s.rtsMode == 0);
}

void SerInstallHandlers() {
  SerHwDisable();
  gSavedVectors[0] = SerHwGetVector(SER_COM1_VECTOR);
  SerHwSetVector(SER_COM1_VECTOR, SerRxHandlerCom1);
  SerHwSetBatchVector(SER_COM1_VECTOR, SerRxBatchCom1);
  gSavedVectors[1] = SerHwGetVector(SER_COM2_VECTOR);
  SerHwSetVector(SER_COM2_VECTOR, SerRxHandlerCom2);
  SerHwSetBatchVector(SER_COM2_VECTOR, SerRxBatchCom2);
  SerHwSetMixedBatchVector(SerRxBatchMixed);
  for (uint16_t base : kBases) SerHwOut(base + MCR, SerHwIn(base + MCR) | MCR_OUT2 | MCR_RTS);
  for (uint16_t base : kBases) SerHwOut(base + IER, IER_RDA | IER_RLS);
  CapRingReset();
  SerHwOut(PIC_MASK, SerHwIn(PIC_MASK) & ~PIC_COM_BITS);
  SerHwEnable();
}

void SerRemoveHandlers() {
  SerHwDisable();
  SerHwOut(PIC_MASK, SerHwIn(PIC_MASK) | PIC_COM_BITS);
  SerHwSetMixedBatchVector(nullptr);
  SerHwSetBatchVector(SER_COM2_VECTOR, nullptr);
  SerHwSetVector(SER_COM2_VECTOR, gSavedVectors[1]);
  SerHwSetBatchVector(SER_COM1_VECTOR, nullptr);
  SerHwSetVector(SER_COM1_VECTOR, gSavedVectors[0]);
  for (uint16_t base : kBases) SerHwOut(base + MCR, SerHwIn(base + MCR) & ~(MCR_OUT2 | MCR_RTS));
  for (uint16_t base : kBases) SerHwOut(base + IER, 0);
  SerHwEnable();
}

void SerRestoreUarts() {
  for (int i = 0; i < 2; ++i) {
    uint16_t base = kBases[i];
    SerHwOut(base + LCR, serSaved[i].lcr | LCR_DLAB);
    SerHwOut(base + DLL, serSaved[i].dll);
    SerHwOut(base + DLM, serSaved[i].dlm);
  }
  for (int i = 0; i < 2; ++i) SerHwOut(kBases[i] + LCR, serSaved[i].lcr);
}

void SerRxHandler(int port, uint16_t base) {
  SerHwDisable();
  SerHwOut(PIT_CONTROL, PIT_READBACK_COUNTER0);
  SerRxItem r;
  r.ticks = SerHwTicks();
  r.pitStatus = SerHwIn(PIT_DATA0);
  uint8_t low = SerHwIn(PIT_DATA0);
  uint8_t high = SerHwIn(PIT_DATA0);
  r.pitCount = static_cast<uint16_t>(high * 256u + low);
  r.iir = SerHwIn(base + IIR);
  r.rbr = SerHwIn(base + RBR);
  r.lsr = SerHwIn(base + LSR);
  CapRingProducer ring = CapRingProducerTake();
  RxStore(ring, port, r);
  CapRingProducerPut(ring);
  SerHwEnable();
  SerHwOut(PIC_COMMAND, PIC_EOI);
}

void SerRxHandlerCom1() {
  SerRxHandler(1, SER_COM1_BASE);
}
void SerRxHandlerCom2() {
  SerRxHandler(2, SER_COM2_BASE);
}

void SerRxBatch(int port, const SerRxItem* items, size_t n) {
  SerHwDisable();  // once for the run: no other handler comes between its characters
  CapRingProducer ring = CapRingProducerTake();
  for (size_t i = 0; i < n; ++i) RxStore(ring, port, items[i]);
  CapRingProducerPut(ring);
  SerHwEnable();
}

void SerRxBatchCom1(const SerRxItem* items, size_t n) {
  SerRxBatch(1, items, n);
}
void SerRxBatchCom2(const SerRxItem* items, size_t n) {
  SerRxBatch(2, items, n);
}

void SerRxBatchMixed(const SerRxItem* items, size_t n) {
  SerHwDisable();
  CapRingProducer ring = CapRingProducerTake();
  for (size_t i = 0; i < n; ++i) RxStore(ring, items[i].port == 2 ? 2 : 1, items[i]);
  CapRingProducerPut(ring);
  SerHwEnable();
}
