// What the Linux machine expects of a source of line events, and what it offers one.
//
// A source (the passive reader, the tap relay, the demo) owns its fds, its epoll set and its
// thread. It gets characters into the ports' lanes, stamped; it advances each lane's
// watermark; and it asks for delivery. It reaches the machine only through SourceHost; the
// machine reaches it only through Source. The machine knows no source by name.
//
// Threads: Start, Stop and Close run on the main thread. LineSettings and ModemControl come
// from the UARTs (the main thread, CPU lock held). Status, Changes, Device and CharTimeNs
// may be asked from any thread. Wake and DueAt may come from any thread and never block.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/machine/port_status.h"

class LinuxBoard;
class LnxThreadStarter;
class PortLane;

// The machine as a source sees it.
class SourceHost {
 public:
  explicit SourceHost(LinuxBoard& board) : board_(board) {}

  // CLOCK_MONOTONIC since the machine was made, in ns.
  uint64_t ClockNs() const;
  // A machine time as CLOCK_MONOTONIC (timerfd's absolute times).
  uint64_t MonotonicNs(uint64_t machineNs) const;
  PortLane& Lane(int com);
  // After a round: delivers what the lanes now allow (at once when the CPU lock is free).
  void Deliver();
  // A port's state or message changed: the main loop looks.
  void PortStateChanged();
  // The source is to run a round soon (Source::Wake): from a thread of its own, such as a
  // port's modem watch, that has handed it something. Never blocks.
  void WakeSource();
  // The line on the wire changed (tap mode: the application set it, or the program's size
  // and parity joined the application's rate): both UARTs get divisor and lcr, under the CPU
  // lock, as if the program had written them. baud is the rate on the wire, which the divisor
  // may not express; the line sinks get it, with who set the line.
  void SetUartLine(uint16_t divisor, uint8_t lcr, uint32_t baud, bool byApplication = true);
  // The first time a queued character waits for, LNX_NEVER for none (see Source::DueAt).
  uint64_t DueNs() const;

 private:
  LinuxBoard& board_;
};

struct SourceStats {
  uint64_t readerCpuNs = 0;                  // a reader thread's CPU time
  uint64_t relayCpuNs = 0;                   // a relay thread's CPU time
  uint64_t toDevice = 0, toApplication = 0;  // bytes a relay passed on
};

class Source {
 public:
  virtual ~Source() = default;

  // Starts the source's threads through starter: 0, or an errno value with *what naming the
  // call that failed ("eventfd", "epoll", "timerfd", "pthread_sigmask").
  virtual int Start(LnxThreadStarter& starter, const char** what) = 0;
  // Stops and joins them. Idempotent.
  virtual void Stop() = 0;
  // After Stop: closes the devices, each put back as it was found.
  virtual void Close() = 0;

  // A port as the program shows it: state, device, message, line held. The lane's counts are
  // the machine's.
  virtual LinuxPortStatus Status(int com) const = 0;
  // Counts every change of either port's state or message: cheap.
  virtual uint32_t Changes() const = 0;
  virtual std::string Device(int com) const = 0;
  // The character time of a port's line in ns (0 until a line is set).
  virtual uint64_t CharTimeNs(int com) const = 0;
  // Modem lines (TIOCM_*) found on a port's device right after it was opened, -1 when it has
  // none or is not open: the UART's MCR starts from them.
  virtual int ModemLines(int com) const = 0;
  // Whether a port's modem input lines are watched now (its device has them and is open).
  virtual bool ModemWatched(int /*com*/) const { return false; }

  // The rate and stop bits on the wire are not the program's (tap mode, once the application
  // has set its line): a line the program writes is told to the sinks as the source gives it
  // back through SetUartLine, not as written.
  virtual bool KeepsTheWiresRate() const { return false; }
  // The UART asks for a line (LCR written with DLAB clear) and for DTR/RTS (MCR bits 0, 1).
  virtual void LineSettings(int com, uint16_t divisor, uint8_t lcr) = 0;
  virtual void ModemControl(int com, uint8_t mcr) = 0;

  // Run a round soon: a paused lane has room again, a store or the journal waits for the
  // quiet ports' watermarks to pass now. Every port the round looks at and finds with nothing
  // readable is empty up to the round (its watermark), and the round delivers as any does.
  virtual void Wake() = 0;
  // A queued character waits for time ns (its stamp lies ahead of the other port's
  // watermark). A source whose stamps may lie ahead of the clock moves the watermark once
  // that time has come; one whose stamps never do has nothing to do.
  virtual void DueAt(uint64_t /*ns*/) {}

  virtual SourceStats Stats() const = 0;
};
