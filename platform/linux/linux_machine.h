// LinuxMachine: the machine the program runs on Linux, a LinuxBoard (machine/linux_board.h)
// with the source it is opened with: two ttys read passively, the two demo lines, or tap mode.
// The capture logic runs on it unchanged.
//
// Use, in the program's start-up and exit order:
//   LinuxMachine m;
//   m.Open({com1Path, com2Path});        // or m.OpenDemo(&error), or m.OpenTap(...)
//   HwInstall(&m); m.SetRing(&capRing.head, &capRing.tail, CAP_RING_SIZE);
//   m.Start(&error);                     // the source's threads and the delivery thread
//   SerSaveUarts(); ... SerInstallHandlers(); SerProgramUarts();
//                                        // characters before the handlers are installed
//                                        // raise no interrupt (IER 0) and make no event
//   main loop: m.ClearWakeup(), then drain the ring, then poll m.WakeupFd() when idle;
//              when m.StatusChanges() moved, m.PortStatus(1 / 2) says which device and why;
//              events lost per port: capRing.dropped[n - 1] (the ring was full)
//              + m.PortStatus(n).queueDropped + m.PortStatus(n).storeDropped (recording: left
//              out of the store at the queue's bound) + m.PortStatus(n).overruns (the device's)
//   exit:      SerRemoveHandlers(); m.Stop();  (what is queued goes to the sinks; the
//              journal hears no line set after it) SerRestoreUarts(); m.Shutdown();
//              (Shutdown stops too, and is also run by ~LinuxMachine)
//   crash:     TtyRestoreAllFromSignal() (ports/tty_port.h) from the signal handler
//              (in tap mode also TapRemoveLinksFromSignal(), sources/tap/tap_link.h)
// Block SIGINT/SIGTERM/SIGHUP before Start() if they are read from a signalfd; the threads
// started here block every signal but the crash signals, and have their own alternate stacks.
//
// The shape (folders of platform/linux):
//   sources/   reader/ (two ttys, read-only), tap/ (the application's pseudo-terminal <-> the
//              device), demo/ (a feeder behind the reader): each owns its fds, epoll set and
//              thread, and reaches the machine only through SourceHost (machine/source.h).
//   machine/   the board, its clock and CPU lock, the ports' lanes (queue, watermark, pause),
//              delivery (merge by time, room in the ring, batch path) and its sinks: the
//              UARTs always, others (the journal) beside them. It includes no source.
//   ports/     a tty device as a source reads it: open and restore, line, decoder, stamps,
//              the watch of its modem lines.
//   system/    signals, epoll, the printer command, error texts.
// This file is the only place that knows every source.
//
// Principles of operation:
// - The source stamps each read at once and queues it; it never waits for the CPU lock or
//   the main loop. Its lanes' watermarks say how far each port has been seen, so delivery
//   can merge both ports by time with one wake-up per arriving chunk (sources/reader/
//   passive_reader.h).
// - A port's lane (machine/port_lane.h) grows as needed up to its bound (80 MiB, 12 minutes
//   of a port at 115200 Bd). At the bound the passive reader leaves the port alone until there
//   is room again, so the kernel (a pseudo-terminal's writer) holds the rest; only a device's
//   own overruns lose characters, and they are counted. While recording, a lane near its
//   bound with characters that wait for the UARTs alone drops the oldest of those for the
//   store (counted, marked in the journal) and the port is read on: the journal never waits.
// - Delivery (machine/delivery.h) merges both lanes by time: a character goes when the other
//   port has nothing earlier queued and can get nothing earlier; into the UARTs only when
//   the receive ring can take what it makes (until then it waits, stamped), into the journal
//   at once. Delivered times never run backwards across both ports. Every delivered event
//   goes to every sink; at the end what is queued goes too.
// - The main loop is woken when it waits for events and one comes, and when the ring is half
//   full; under traffic it comes by itself at the frame rate.
// - Each open port's modem lines are watched in a thread of the port's own (ports/
//   modem_watch.h: TIOCMIWAIT, or TIOCMGET in turns; nothing on a pseudo-terminal); its
//   changes go into the port's lane in time order with the characters, to the UART's MSR
//   and the journal like them. ModemWatched says which ports have lines to show.
// - Register accesses, the CPU lock and the delivery window: machine/linux_board.h.
// - Tap mode (sources/tap/tap_relay.h): the relay passes every byte on unchanged, in order,
//   both ways, and records both directions. A lane at its bound drops from the recording
//   (queueDropped), never from the link. The device's rate and stop bits follow the
//   application's settings, its size and parity the program's. Only the relay writes to a
//   device; the passive reader opens its ttys read-only.
#pragma once

#include <string>

#include "platform/linux/machine/linux_board.h"
#include "platform/linux/ports/device_port.h"
#include "platform/linux/ports/tty_port.h"

struct LinuxPorts {
  std::string com1 = "/dev/ttyS0";
  std::string com2 = "/dev/ttyS1";
};

class LinuxMachine final : public LinuxBoard {
 public:
  // Until it is opened, the machine reads no device.
  LinuxMachine();
  ~LinuxMachine() override;

  // Opens both devices, once, before Start(). A device that cannot be opened is reported
  // (PortStatus) and tried again once Start() has run. True when both are open.
  bool Open(const LinuxPorts& ports);
  // Two pseudo-terminals as COM1 and COM2, opened through Open(); Start() then also starts
  // a feeder that plays a Modbus RTU master and slave (with now and then an ASCII exchange
  // and a burst) into them at the programmed line rate. False with *error on failure.
  bool OpenDemo(std::string* error);
  // Tap mode, once, before Start(): a pseudo-terminal for the application with linkPath as
  // its link (sources/tap/tap_link.h), and device opened read-write as COM2. False with
  // *error only when the link cannot be made; a device that cannot be opened is reported
  // (PortStatus(2)) and tried again once Start() has run.
  bool OpenTap(const std::string& device, const std::string& linkPath, std::string* error);
  bool TapMode() const { return tap_; }

  // Tests: the device's error counters come from here instead of TIOCGICOUNT (nullptr: the
  // device's own). Before Open.
  void SetCounterSource(int com, bool (*read)(int com, TtyCounters* counters));
  // Whether the devices' drivers are put into their lowest-latency mode while monitored
  // (ports/low_latency.h; the default) or left alone, and (tests) the sysfs tree and ioctls
  // that does it. Before Open.
  void SetDriverAccess(const LnxDriverAccess& access) { driverAccess_ = access; }

 private:
  LnxDriverAccess driverAccess_;
  bool (*counterSource_[2])(int com, TtyCounters* counters) = {nullptr, nullptr};
  bool opened_ = false;
  bool tap_ = false;
};
