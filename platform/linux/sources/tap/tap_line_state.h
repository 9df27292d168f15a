// The line in force in tap mode (tap_line.h), from the program's line (the interface dialog,
// through the UART: the main thread) and, once it has set one, the application's rate and
// stop bits (the relay thread). A change goes to the device, to both ports' character times
// and, once the application has set its line, to the UARTs. Under mu, which is taken after
// the CPU lock and before a port's mu, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/linux/machine/source.h"
#include "platform/linux/ports/device_port.h"
#include "platform/linux/sources/tap/app_port.h"
#include "platform/linux/sources/tap/tap_line.h"

class TapLineState {
 public:
  TapLineState(SourceHost& host, DevicePort& device, TapAppPort& app)
      : host_(host), device_(device), app_(app) {}

  // The program wrote a UART's line: its size and parity always count, its rate and stop
  // bits until the application has set its own.
  void SetProgram(uint16_t divisor, uint8_t lcr);
  // The application set its line (the relay, once what it wrote before has gone out).
  void SetApplication(const TapAppLine& app);
  // Puts the line in force on the device and the character times, before the relay runs.
  void Apply();
  // The application has set its line: the wire's rate and stop bits are its own.
  bool ApplicationSet() const { return appSetSeen_.load(std::memory_order_acquire); }

 private:
  // byApplication: who made this change, for the UARTs' line that follows it.
  void UpdateLocked(bool byApplication);

  SourceHost& host_;
  DevicePort& device_;
  TapAppPort& app_;
  std::mutex mu_;
  uint16_t programDivisor_ = 12;  // the UART's reset values until the program writes
  uint8_t programLcr_ = 0x03;
  bool appSet_ = false;
  std::atomic<bool> appSetSeen_{false};  // appSet_, for a look without mu
  TapAppLine appLine_;
};
