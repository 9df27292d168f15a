#include "capture/uart.h"

#include "app/settings.h"
#include "capture/ring.h"
#include "platform/hw.h"

SerSavedUart serSaved[2];

namespace {

constexpr uint16_t kBases[2] = {SER_COM1_BASE, SER_COM2_BASE};
constexpr int LCR = 3, MCR = 4, IER = 1, IIR = 2, LSR = 5;
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21, PIT_DATA0 = 0x40, PIT_CONTROL = 0x43;

SerVector gSavedVectors[2];

void SetMcrBit(uint8_t bit, bool on) {
  for (uint16_t base : kBases) {
    uint8_t mcr = SerHwIn(base + MCR);
    SerHwOut(base + MCR, on ? (mcr | bit) : (mcr & static_cast<uint8_t>(~bit)));
  }
}

}  // namespace

uint8_t SerLineControl(int dataBitsIndex, int stopBitsIndex, int parityIndex) {
  uint8_t l = static_cast<uint8_t>(0x82 + dataBitsIndex + stopBitsIndex * 4);
  if (parityIndex == 0) l |= 0x08;
  if (parityIndex == 1) l |= 0x18;
  return l;
}

uint16_t SerDivisor(int baudIndex) {
  // Indices outside 0..8 would shift beyond the divisor; keep them at the ends.
  if (baudIndex < 0) baudIndex = 0;
  if (baudIndex > 8) baudIndex = 8;
  return static_cast<uint16_t>(384 / (1 << baudIndex));
}

void SerSaveUarts() {
  for (int i = 0; i < 2; ++i) {
    uint16_t base = kBases[i];
    serSaved[i].lcr = SerHwIn(base + LCR);
    SerHwOut(base + LCR, 0x80);
    serSaved[i].dll = SerHwIn(base + 0);
    serSaved[i].dlm = SerHwIn(base + 1);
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
    SerHwOut(base + 0, d & 0xFF);
    SerHwOut(base + 1, d >> 8);
  }
  for (uint16_t base : kBases) SerHwOut(base + LCR, l & 0x7F);
  if (s.dtrMode == 0 || s.dtrMode == 1) SetMcrBit(0x01, s.dtrMode == 0);
  if (s.rtsMode == 0 || s.rtsMode == 1) SetMcrBit(0x02, s.rtsMode == 0);
}

void SerInstallHandlers() {
  SerHwDisable();
  gSavedVectors[0] = SerHwGetVector(SER_COM1_VECTOR);
  SerHwSetVector(SER_COM1_VECTOR, SerRxHandlerCom1);
  gSavedVectors[1] = SerHwGetVector(SER_COM2_VECTOR);
  SerHwSetVector(SER_COM2_VECTOR, SerRxHandlerCom2);
  for (uint16_t base : kBases) SerHwOut(base + MCR, SerHwIn(base + MCR) | 0x0A);
  for (uint16_t base : kBases) SerHwOut(base + IER, 0x05);
  CapRingReset();
  SerHwOut(PIC_MASK, SerHwIn(PIC_MASK) & 0xE7);
  SerHwEnable();
}

void SerRemoveHandlers() {
  SerHwDisable();
  SerHwOut(PIC_MASK, SerHwIn(PIC_MASK) | 0x18);
  SerHwSetVector(SER_COM2_VECTOR, gSavedVectors[1]);
  SerHwSetVector(SER_COM1_VECTOR, gSavedVectors[0]);
  for (uint16_t base : kBases) SerHwOut(base + MCR, SerHwIn(base + MCR) & 0xF5);
  for (uint16_t base : kBases) SerHwOut(base + IER, 0);
  SerHwEnable();
}

void SerRestoreUarts() {
  for (int i = 0; i < 2; ++i) {
    uint16_t base = kBases[i];
    SerHwOut(base + LCR, serSaved[i].lcr | 0x80);
    SerHwOut(base + 0, serSaved[i].dll);
    SerHwOut(base + 1, serSaved[i].dlm);
  }
  for (int i = 0; i < 2; ++i) SerHwOut(kBases[i] + LCR, serSaved[i].lcr);
}

void SerRxHandler(int port, uint16_t base) {
  SerHwDisable();
  SerHwOut(PIT_CONTROL, 0xC2);  // read-back: latch count and status of counter 0
  uint32_t ticks = SerHwTicks();
  uint8_t status = SerHwIn(PIT_DATA0);
  uint8_t low = SerHwIn(PIT_DATA0);
  uint8_t high = SerHwIn(PIT_DATA0);
  // A count of 0 is the reload value 65536, read in the clock after OUT toggled: taken as 0
  // it would put the event half a period late and, against the next event in the same tick,
  // make the time run backwards. At the start of a tick the word tops out at 65535.
  uint32_t count = high * 256u + low;
  if (count == 0) count = 65536;
  uint32_t word = ((status & 0x80u) << 8) + (count >> 1);
  uint16_t timerWord = static_cast<uint16_t>(word > 0xFFFF ? 0xFFFF : word);
  uint8_t iir = SerHwIn(base + IIR);
  uint8_t rbr = SerHwIn(base + 0);
  uint8_t lsr = SerHwIn(base + LSR);
  CapRingPut(port, iir, rbr, lsr, ticks, timerWord);
  SerHwEnable();
  SerHwOut(PIC_COMMAND, 0x20);
}

void SerRxHandlerCom1() { SerRxHandler(1, SER_COM1_BASE); }
void SerRxHandlerCom2() { SerRxHandler(2, SER_COM2_BASE); }
