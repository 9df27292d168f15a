#include "platform/hw.h"

namespace {
Machine* gMachine = nullptr;
}

void HwInstall(Machine* machine) { gMachine = machine; }
Machine* HwMachine() { return gMachine; }

uint8_t SerHwIn(uint16_t port) { return gMachine->In(port); }
void SerHwOut(uint16_t port, uint8_t value) { gMachine->Out(port, value); }
uint32_t SerHwTicks() { return gMachine->Ticks(); }
SerVector SerHwGetVector(int n) { return gMachine->GetVector(n); }
void SerHwSetVector(int n, SerVector handler) { gMachine->SetVector(n, handler); }
void SerHwDisable() { gMachine->Disable(); }
void SerHwEnable() { gMachine->Enable(); }
