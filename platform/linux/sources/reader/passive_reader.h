// The passive reader: one thread for both ports, waiting on both ttys at once (epoll). It
// opens each device read-only (it has no way to write to one), reads, stamps each read with
// the clock at once, decodes the marked stream and queues the characters into the ports'
// lanes; it never waits for the CPU lock or the main loop.
//
// Principles of operation:
// - A read of k characters is spread back from the read time by the programmed character
//   time, but never before the port was last seen empty, nor before the port's previous
//   character. When both ports had characters in one round and their times overlap, the two
//   chunks are laid one turn after the other (TtySequenceRound).
// - Every port a round looked at counts as empty up to the round's end (its watermark), so
//   nothing of the round waits for another one: one wake-up per arriving chunk. After the
//   round the reader delivers what it queued (SourceHost::Deliver).
// - A lane without room for a read pauses its port: the port leaves the epoll set, so the
//   kernel (a pseudo-terminal's writer) holds what comes, until delivery has made room and
//   wakes the reader.
// - A device that cannot be opened, fails or hangs up is closed (its settings put back if it
//   is still there), reported, and opened again every 500 ms; the other port goes on, and
//   whatever was queued is still delivered.
// - Each open port's modem lines are watched in a thread of the port's own (ports/
//   modem_watch.h); a change wakes the reader, whose round queues it with the characters.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/machine/event_fd.h"
#include "platform/linux/machine/source.h"
#include "platform/linux/ports/device_port.h"
#include "platform/linux/system/epoll_set.h"

class PassiveReader final : public Source {
 public:
  explicit PassiveReader(SourceHost& host);
  ~PassiveReader() override;

  // Opens both devices (an empty path: no device on that port), once, before Start. A device
  // that cannot be opened is reported and tried again once started. True when both opened.
  bool Open(const std::string& com1, const std::string& com2);
  // Tests: a port's error counters from here instead of TIOCGICOUNT. Before Open.
  void SetCounterSource(int com, bool (*read)(int com, TtyCounters* counters)) {
    Port(com).SetCounterSource(read);
  }
  // Whether and how the ports' drivers get their low-latency settings. Before Open.
  void SetDriverAccess(const LnxDriverAccess& access) {
    for (auto& port : ports_) port->SetDriverAccess(access);
  }

  int Start(LnxThreadStarter& starter, const char** what) override;
  void Stop() override;
  void Close() override;
  LinuxPortStatus Status(int com) const override { return Port(com).Status(); }
  uint32_t Changes() const override { return ports_[0]->Changes() + ports_[1]->Changes(); }
  std::string Device(int com) const override { return Port(com).Path(); }
  uint64_t CharTimeNs(int com) const override { return Port(com).CharNs(); }
  int ModemLines(int com) const override { return Port(com).ModemLines(); }
  bool ModemWatched(int com) const override { return Port(com).ModemWatched(); }
  void LineSettings(int com, uint16_t divisor, uint8_t lcr) override;
  void ModemControl(int com, uint8_t mcr) override { Port(com).SetModem(mcr & 0x03); }
  void Wake() override { wake_.Signal(); }
  SourceStats Stats() const override;

 private:
  // Tags of the reader's epoll set.
  static constexpr uint32_t kTagCom1 = 0, kTagCom2 = 1, kTagWake = 2;
  // What one wait found.
  struct Ready {
    bool readable[2] = {false, false};
    bool hungUp[2] = {false, false};
    bool woken = false;
  };

  DevicePort& Port(int com) { return *ports_[com == 2 ? 1 : 0]; }
  const DevicePort& Port(int com) const { return *ports_[com == 2 ? 1 : 0]; }
  void Loop();
  int WatchPorts();
  Ready Wait(int timeoutMs);
  void Round(const Ready& ready);
  void ReopenDue();

  SourceHost& host_;
  std::unique_ptr<DevicePort> ports_[2];
  // The reader thread only.
  EpollSet epoll_;
  EpollWatch watch_[2] = {{epoll_, kTagCom1}, {epoll_, kTagCom2}};
  std::unique_ptr<uint8_t[]> buf_;
  // Any thread.
  EventFd wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<uint64_t> cpuNs_{0};
};
