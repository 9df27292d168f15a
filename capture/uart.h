// Programming of both UARTs from the settings and the two receive interrupt handlers.
// Everything goes through the machine seam (platform/hw.h).
//
// Principles: the handler stamps the event first (timer latch, then ticks), before any UART
// register is read, and reads IIR, RBR and LSR once each on every interrupt; it runs the ring
// step with interrupts disabled and acknowledges the PIC after enabling them. Re-programming
// runs with interrupts disabled, so no handler reads offset 0 of a port while DLAB is set.
// Beside each vector a batch handler is registered: for a run of characters whose reads the
// machine has worked out, the same timer word and ring step per character, in one disabled
// section; the machine uses it only where that equals one interrupt per character. A mixed
// batch handler beside both takes a run of both ports' characters in one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcapng/journal_types.h"
#include "platform/hw.h"

constexpr uint16_t SER_COM1_BASE = 0x3F8;
constexpr uint16_t SER_COM2_BASE = 0x2F8;
constexpr int SER_COM1_VECTOR = 0x0C;
constexpr int SER_COM2_VECTOR = 0x0B;
constexpr uint8_t SER_COM1_PIC_BIT = 0x10;
constexpr uint8_t SER_COM2_PIC_BIT = 0x08;

// Line control value with DLAB set, from the interface settings.
uint8_t SerLineControl(int dataBitsIndex, int stopBitsIndex, int parityIndex);
// Divisor for a baud index: 384 >> index (index 0..8).
uint16_t SerDivisor(int baudIndex);
// The interface settings (cfgSettings) as a line: what the UARTs are programmed with.
JnlLine JnlLineOfSettings();

void SerSaveUarts();
void SerProgramUarts();
void SerInstallHandlers();
void SerRemoveHandlers();
void SerRestoreUarts();

// The receive handler for port 1 (base 0x3F8) or 2 (base 0x2F8).
void SerRxHandler(int port, uint16_t base);
void SerRxHandlerCom1();
void SerRxHandlerCom2();
// The batch handler for port 1 or 2: per item what SerRxHandler does with its reads.
void SerRxBatch(int port, const SerRxItem* items, size_t n);
void SerRxBatchCom1(const SerRxItem* items, size_t n);
void SerRxBatchCom2(const SerRxItem* items, size_t n);
// The mixed batch handler: per item what the batch handler of its port does.
void SerRxBatchMixed(const SerRxItem* items, size_t n);

// Saved start state, for tests.
struct SerSavedUart {
  uint8_t lcr, dll, dlm;
};
extern SerSavedUart serSaved[2];
