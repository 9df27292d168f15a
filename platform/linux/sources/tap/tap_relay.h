// The relay thread of tap mode, between the application's pseudo-terminal (COM1) and the
// device (COM2): one short method a step (tap_relay.cpp: the rounds, the device's retry and the
// alarm; relay_app.cpp: the application's side and its line changes; relay_device.cpp: the
// device's side).
//
// It passes every byte on unchanged, in order, both ways, never waiting for the CPU lock or
// the main loop; it stamps what it relays (tap_stamps.h), queues it into the ports' lanes with
// their watermarks and asks for delivery as the reader does. A lane at its bound drops from
// the recording, never from the link. The device is read whatever the application does, as a
// real port keeps receiving: while the application has its port closed, what the device says
// is recorded and not kept for it (a closed port drops it, and the next open finds nothing
// old); an open application that does not take what comes loses what its side has no room
// for, as its own port would overrun (link drops). Nothing is ever dropped on the way to the
// device.
// The application's line settings come as packet-mode status, which the kernel hands out
// ahead of data still unread: when one announces a change while the link is backed up, the
// relay first takes everything waiting in it (until a read finds it empty) and sends it at the
// old line; once the device's output queue, its transmitter and (where the driver cannot
// tell) its FIFO have sent what went before, the device gets the new rate or stop bits, and
// only then any later byte. One state machine keeps that order (tap_change.h); the line in
// force goes to the device and the UARTs (tap_line_state.h). Stamps
// may lie ahead of the clock (a burst at the line's pace); a character that waits for its time
// wakes the relay when it falls due (SourceHost::DueNs, the alarm). While the device is away the
// application's port stays open and its bytes wait; the device is reopened with the application's
// line.
//
// All of it is the relay thread's, but the references it is made with.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/linux/machine/event_fd.h"
#include "platform/linux/machine/source.h"
#include "platform/linux/ports/device_port.h"
#include "platform/linux/sources/tap/app_port.h"
#include "platform/linux/sources/tap/app_presence.h"
#include "platform/linux/sources/tap/relay_buffer.h"
#include "platform/linux/sources/tap/tap_change.h"
#include "platform/linux/sources/tap/tap_line.h"
#include "platform/linux/sources/tap/tap_line_state.h"
#include "platform/linux/sources/tap/tap_link.h"
#include "platform/linux/sources/tap/tap_termios.h"
#include "platform/linux/system/epoll_set.h"

// What the relay works with; the tap source owns all of it.
struct TapRelayParts {
  SourceHost& host;
  TapLink& link;
  DevicePort& device;
  TapAppPort& app;
  TapLineState& line;
  EventFd& wake;  // Source::Wake and DueAt
  const std::atomic<bool>& stop;
  std::atomic<uint64_t>& toDeviceBytes;
  std::atomic<uint64_t>& toAppBytes;
  std::atomic<uint64_t>& linkDrops;  // the device's bytes an open application had no room for
};

class TapRelay {
 public:
  explicit TapRelay(const TapRelayParts& parts);
  ~TapRelay();
  TapRelay(const TapRelay&) = delete;
  TapRelay& operator=(const TapRelay&) = delete;

  // The relay's epoll set and alarm, on the main thread before it runs: 0 or an errno value,
  // with *what naming the call that failed.
  int Open(const char** what);
  // The relay thread's body: rounds until the stop flag is set.
  void Run();

 private:
  // Tags of the relay's epoll set.
  static constexpr uint32_t kTagApp = 0, kTagDevice = 1, kTagWake = 2, kTagAlarm = 3,
                            kTagPresence = 4;
  // The most the relay takes from the link ahead of a line change: far above what a
  // pseudo-terminal holds (its buffers take some 70 KB).
  static constexpr size_t kDrainMost = 1 << 20;
  // What the application's side holds at most beyond the kernel's own buffers (some 70 KB):
  // an application that lags that far behind its device loses what comes on top.
  static constexpr size_t kAppMost = 1 << 20;
  // What the application reads of one device read can be longer than the read: a mark cut in
  // two by the read before, given in full with this one.
  static constexpr size_t kMarkGrowth = 16;
  // How much later than its time a queued character may be delivered when nothing else wakes
  // the relay (what comes last in a burst): a quarter of a frame of the screen.
  static constexpr uint64_t kDueLateNs = 4'000'000;
  // What one wait found.
  struct Ready {
    bool appIn = false, appOut = false;  // the master: readable (or hung up), writable
    bool devIn = false, devOut = false, devHup = false;
    bool woken = false, alarm = false, presence = false;
  };

  // tap_relay.cpp
  void Watch();
  Ready Wait();
  void Round(const Ready& ready);
  void Reopen(uint64_t nowNs);
  void Arm(uint64_t nowNs);
  // relay_app.cpp
  void ReadApp();
  void Status(uint8_t status);
  void LookAtTermios(bool announced);
  void FinishChange();
  TapDrain DeviceDrain() const;
  void WriteApp();
  void AppFailed(int err);
  void AppLeft();
  // relay_device.cpp
  void WriteDevice();
  void Record(size_t k, uint64_t writeNs);
  bool ReadDevice();
  void ToApp();
  void PutForApp(size_t n);

  SourceHost& host_;
  TapLink& link_;
  DevicePort& dev_;
  TapAppPort& app_;
  TapLineState& line_;
  EventFd& wake_;
  const std::atomic<bool>& stop_;
  std::atomic<uint64_t>& toDeviceBytes_;
  std::atomic<uint64_t>& toAppBytes_;
  std::atomic<uint64_t>& linkDrops_;
  TapAppPresence& presence_;
  const int master_;

  EpollSet epoll_;
  EpollWatch devWatch_{epoll_, kTagDevice};
  int timerFd_ = -1;
  uint32_t masterEvents_ = 0;
  bool devReading_ = false;
  std::unique_ptr<uint8_t[]> buf_, out_;
  TapRelayBuffer toDevice_{LNX_READ_SIZE};
  TapRelayBuffer toApp_{LNX_READ_SIZE};
  TapAppTermios appTermios_;  // as last read on the master
  // The application's line changes against its bytes: what it wrote before a change is sent
  // first, then the device gets the new line, then its later bytes go.
  TapLineChange change_;
  uint64_t armedNs_ = 0;  // the alarm's time (0: none)
};
