// The machine seam: the only way the capture logic reaches hardware. One machine (simulated
// or Linux) is installed at start-up; these functions forward to it.
//
//   SerHwIn/SerHwOut    I/O port read/write (UARTs, PIC 0x20/0x21, PIT 0x40/0x43)
//   SerHwTicks          BIOS tick count (18.2 Hz), running on from program start
//   SerHwGet/SetVector  interrupt vectors
//   SerHwGet/SetBatchVector  a receive handler for a run of characters beside a vector
//   SerHwSetMixedBatchVector a handler for a run of both ports' characters beside the two
//   SerHwDisable/Enable the interrupt flag; on Linux the CPU lock the delivery thread takes
//   SerHwStoreFromNow   a word the handlers read, changed for the characters from now on
//   SerHwModemWatched   whether a port's modem lines are watched (its MSR means them)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

using SerVector = void (*)();

// What a receive handler reads for one character: the tick count, the timer's latched status
// and count (high * 256 + low, 0 standing for 65536) and the UART's IIR, RBR and LSR.
struct SerRxItem {
  uint32_t ticks;
  uint16_t pitCount;
  uint8_t pitStatus;
  uint8_t iir, rbr, lsr;
  uint8_t port;  // 1 or 2: the port it came on (a mixed run's items; a port's run ignores it)
};
// A handler for a run of characters of one port: what the byte vector's handler would do for
// each item, the interrupt controller left to the machine.
using SerBatchVector = void (*)(const SerRxItem* items, size_t n);
// A handler for a run of both ports' characters in the order they came: for each item what
// the batch handler of its port would do. Two chunks read together often alternate character
// by character; one call for all of them spares a call of each port's handler per character.
using SerMixedBatchVector = void (*)(const SerRxItem* items, size_t n);

class Machine {
 public:
  virtual ~Machine() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual uint32_t Ticks() = 0;
  virtual SerVector GetVector(int n) = 0;
  virtual void SetVector(int n, SerVector handler) = 0;
  // A batch handler standing for the handler now installed at vector n; a machine may call it
  // instead for a run of characters, only while that handler stays installed. nullptr
  // unregisters. Set with interrupts disabled, as the handlers' installation does. The
  // default machine has no batch delivery.
  virtual SerBatchVector GetBatchVector(int) { return nullptr; }
  virtual void SetBatchVector(int, SerBatchVector) {}
  // A mixed batch handler standing for the batch handlers registered now at both ports'
  // vectors (set after them); a machine may call it instead of theirs only while both stay
  // registered. nullptr unregisters.
  virtual void SetMixedBatchVector(SerMixedBatchVector) {}
  virtual void Disable() = 0;
  virtual void Enable() = 0;
  // A file descriptor that becomes readable when an event was queued after ClearWakeup, and
  // whenever the receive ring is half full (-1: none); the main loop waits on it when idle.
  // ClearWakeup drains it and asks for the next event.
  virtual int WakeupFd() const { return -1; }
  virtual void ClearWakeup() {}
  // Drains the fd without asking for the next event: the main loop comes by itself at its
  // frame rate and is woken meanwhile only when the ring fills up (half full).
  virtual void TakeWakeup() {}
  // Stores value into *word for the characters that arrive from now on. A machine that holds
  // characters back (stamped, waiting for room in the receive ring) stores it only once those
  // that came before this call have reached their UART, so that a handler reading the word
  // sees it as it was when the character came. At once where nothing waits.
  virtual void StoreFromNow(std::atomic<uint16_t>* word, uint16_t value) { word->store(value); }
  // The consumer took events out of the receive ring: a machine that holds characters back
  // for want of room may go on.
  virtual void RoomInRing() {}
  // Whether the modem input lines of COM1 (1) or COM2 (2) are watched, so that its UART's MSR
  // says what they are. A device without modem lines (a pseudo-terminal) has none to watch:
  // its MSR reads 0 without meaning that the lines are off.
  virtual bool ModemWatched(int) { return false; }
};

// Installs the machine every SerHw* call goes to (nullptr uninstalls).
void HwInstall(Machine* machine);
Machine* HwMachine();

// The forwarders are inline: a receive handler makes a dozen of these calls per character.
namespace hw_detail {
extern Machine* gMachine;
}

inline uint8_t SerHwIn(uint16_t port) {
  return hw_detail::gMachine->In(port);
}
inline void SerHwOut(uint16_t port, uint8_t value) {
  hw_detail::gMachine->Out(port, value);
}
inline uint32_t SerHwTicks() {
  return hw_detail::gMachine->Ticks();
}
inline SerVector SerHwGetVector(int n) {
  return hw_detail::gMachine->GetVector(n);
}
inline void SerHwSetVector(int n, SerVector handler) {
  hw_detail::gMachine->SetVector(n, handler);
}
inline SerBatchVector SerHwGetBatchVector(int n) {
  return hw_detail::gMachine->GetBatchVector(n);
}
inline void SerHwSetBatchVector(int n, SerBatchVector batch) {
  hw_detail::gMachine->SetBatchVector(n, batch);
}
inline void SerHwSetMixedBatchVector(SerMixedBatchVector mixed) {
  hw_detail::gMachine->SetMixedBatchVector(mixed);
}
inline void SerHwDisable() {
  hw_detail::gMachine->Disable();
}
inline void SerHwEnable() {
  hw_detail::gMachine->Enable();
}

inline void SerHwStoreFromNow(std::atomic<uint16_t>* word, uint16_t value) {
  hw_detail::gMachine->StoreFromNow(word, value);
}

inline bool SerHwModemWatched(int com) {
  return hw_detail::gMachine->ModemWatched(com);
}

// Scoped interrupt-disabled section.
class SerHwLock {
 public:
  SerHwLock() { SerHwDisable(); }
  ~SerHwLock() { SerHwEnable(); }
  SerHwLock(const SerHwLock&) = delete;
  SerHwLock& operator=(const SerHwLock&) = delete;
};
