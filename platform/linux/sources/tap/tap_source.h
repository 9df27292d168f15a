// Tap mode as a source: the monitor between an application and its device on the same
// machine. The application's port is a pseudo-terminal with a link to it (tap_link.h): COM1
// is what the application sends; the device, opened read-write, is COM2: what it answers. The
// relay thread (tap_relay.h) passes everything on and records both directions; the line in
// force is the program's and the application's together (tap_line_state.h).
//
// The tap relay is the only source that writes to a device.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/machine/event_fd.h"
#include "platform/linux/machine/source.h"
#include "platform/linux/ports/device_port.h"
#include "platform/linux/sources/tap/app_port.h"
#include "platform/linux/sources/tap/tap_line_state.h"
#include "platform/linux/sources/tap/tap_link.h"
#include "platform/linux/sources/tap/tap_relay.h"

class TapSource final : public Source {
 public:
  explicit TapSource(SourceHost& host);
  ~TapSource() override;

  // Once, before Start: the pseudo-terminal and its link at linkPath, and device opened
  // read-write as COM2. False with *error only when the link cannot be made; a device that
  // cannot be opened is reported (Status(2)) and tried again once started.
  bool Open(const std::string& device, const std::string& linkPath, std::string* error);
  bool DeviceOpen() const { return device_.Fd() >= 0; }
  // Whether and how the device's driver gets its low-latency settings. Before Open.
  void SetDriverAccess(const LnxDriverAccess& access) { device_.SetDriverAccess(access); }

  int Start(LnxThreadStarter& starter, const char** what) override;
  void Stop() override;
  void Close() override;
  LinuxPortStatus Status(int com) const override;
  uint32_t Changes() const override { return app_.Changes() + device_.Changes(); }
  std::string Device(int com) const override;
  uint64_t CharTimeNs(int com) const override;
  int ModemLines(int com) const override { return com == 2 ? device_.ModemLines() : -1; }
  // The device's lines; the application's pseudo-terminal carries none.
  bool ModemWatched(int com) const override { return com == 2 && device_.ModemWatched(); }
  bool KeepsTheWiresRate() const override { return line_.ApplicationSet(); }
  void LineSettings(int /*com*/, uint16_t divisor, uint8_t lcr) override {
    line_.SetProgram(divisor, lcr);
  }
  // DTR and RTS reach the device; the application's pseudo-terminal has none.
  void ModemControl(int com, uint8_t mcr) override {
    if (com == 2) device_.SetModem(mcr & 0x03);
  }
  void Wake() override { wake_.Signal(); }
  // The relay sets its alarm for the time after its next round.
  void DueAt(uint64_t /*ns*/) override { wake_.Signal(); }
  SourceStats Stats() const override;

 private:
  SourceHost& host_;
  TapLink link_;
  TapAppPort app_;
  DevicePort device_;
  TapLineState line_{host_, device_, app_};
  EventFd wake_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> toDeviceBytes_{0}, toAppBytes_{0}, linkDrops_{0};
  std::unique_ptr<TapRelay> relay_;
  std::thread thread_;
  std::atomic<uint64_t> cpuNs_{0};
};
