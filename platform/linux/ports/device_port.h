// One tty device as a source reads it: the device (its path, the open tty, the line and
// modem lines the program asks for, the driver's low-latency settings while it is open
// (low_latency.h), its state as the program shows it, the retry of a device that is away) and
// the reading of it (a read stamped at once as the driver delivers (delivery_model.h), the
// marked stream decoded, the error counters credited, the characters queued into the port's
// lane with the watermark) and the watch of its modem lines while it is open (modem_watch.h:
// their changes go into the lane in time order with the characters). The passive reader and
// tap mode's device side use it alike; only the access and the stamp rule differ.
//
// Threads:
//   Shared: the line, the modem lines, the state, the message and the open tty itself are
//     under mu_: the main thread sets line and modem (through the UART), the source's thread
//     opens, fails and reopens. The receive path never takes mu_ (but to take a new delivery
//     model after a change of rate, which the flag modelChanged_ announces).
//   Source thread only (or the main thread before the source runs): everything in Reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/machine/port_lane.h"
#include "platform/linux/machine/port_status.h"
#include "platform/linux/machine/source.h"
#include "platform/linux/ports/delivery_model.h"
#include "platform/linux/ports/low_latency.h"
#include "platform/linux/ports/modem_watch.h"
#include "platform/linux/ports/port_shown.h"
#include "platform/linux/ports/tty_decoder.h"
#include "platform/linux/ports/tty_line.h"
#include "platform/linux/ports/tty_port.h"

// How a source stamps the characters of one read (facts.prevNs: the port's previous
// character, or the open if later), given how the driver delivers; the window of the first.
using LnxStampRule = TtyWindow (*)(const TtyDeliveryModel& model, const TtyReadFacts& facts,
                                   uint64_t* out);

// What a port may do to its driver's settings, and where (tests: a fake tree and ioctls).
struct LnxDriverAccess {
  TtyLatencyMode mode = TtyLatencyMode::Lowest;
  std::string sysfsRoot = "/sys";
  const TtyDriverIo* io = &TTY_REAL_DRIVER_IO;
  const TtyModemIo* modemIo = &TTY_REAL_MODEM_IO;  // the modem lines' watch
};

class DevicePort {
 public:
  DevicePort(int com, TtyAccess access, SourceHost& host, LnxStampRule stamp);
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  // --- Main thread. ---
  void SetPath(const std::string& path);
  // The line to hold, and the character time it gives (the stamps' spacing); put on the
  // device at once when it is open, else when it opens.
  void SetLine(const TtyLine& line, uint64_t charNs);
  // DTR (bit 0) and RTS (bit 1).
  void SetModem(uint8_t dtrRts);
  // Tests: the error counters from here instead of TIOCGICOUNT (nullptr: the device's own).
  void SetCounterSource(bool (*read)(int com, TtyCounters* counters)) { counterSource_ = read; }
  // Before the first open: whether and how the driver's low-latency settings are made.
  void SetDriverAccess(const LnxDriverAccess& access);

  // --- Any thread. ---
  LinuxPortStatus Status() const;
  uint32_t Changes() const { return shown_.Changes(); }
  std::string Path() const;
  int ModemLines() const;  // TIOCM_* bits, -1 when none or not open
  bool ModemWatched() const { return watch_.Watching(); }
  unsigned TxFifoChars() const;  // the transmit FIFO's length (TtyPort::TxFifoChars)
  uint64_t CharNs() const { return charNs_.load(std::memory_order_relaxed); }

  // --- The source's thread (or the main thread before the source runs). ---
  // While the source runs (on from its Start, off after its thread stopped): the modem lines
  // of the open device are watched, now and on every open. Off: the watch stops and what it
  // saw goes into the lane.
  void WatchModem(bool on);
  // Opens (or reopens) the device and gives it the line and modem lines asked for. False,
  // with the port reported failed and a retry set, when it cannot be opened.
  bool Open();
  // The device failed or hung up: closed (its settings put back if it is still there),
  // reported, its lane down, tried again in 500 ms.
  void Fail(int err);
  // The source stops: closed and shown closed.
  void Close();
  int Fd() const { return reading_.fd; }
  uint32_t Opens() const { return reading_.opens; }
  // The port has a device and it is away.
  bool Down() const { return reading_.fd < 0 && hasPath_; }
  // The device is away and its retry is due.
  bool RetryDue(uint64_t nowNs) const { return Down() && nowNs >= reading_.retryNs; }
  uint64_t RetryNs() const { return reading_.retryNs; }
  // Reopens a device that is away once its retry is due; true when it is open again.
  bool ReopenIfDue(uint64_t nowNs) { return RetryDue(nowNs) && Open(); }
  // Milliseconds until the retry of a device that is away is due (0: now).
  int RetryInMs(uint64_t nowNs) const;

  // One read of at most `most` bytes: stamped, decoded, classified, spread. True when bytes
  // came; Commit() queues them. A read error fails the port; EAGAIN sees it empty.
  bool Read(uint8_t* buf, size_t most = LNX_READ_SIZE);
  // This read's characters as the round's sequencing sees them (TtySequenceRound), and the
  // window its first character can have come in, given the driver (the order rule keeps it
  // there: delivery_order.h).
  TtyChunk Chunk() {
    return {reading_.times.get(), reading_.pending, reading_.floorNs, reading_.lastNs, CharNs()};
  }
  const TtyWindow& Window() const { return reading_.window; }
  // Queues what Read() found, and the modem changes handed over, in time order; EventOf(i)
  // is then what character i was.
  void Commit();
  // The port was looked at and gave all it had: empty up to ns; the lane's watermark follows,
  // as far back as a byte can wait in the device before a read shows it, and no further than
  // a modem change still to come may be stamped. The changes handed over are queued first.
  void SeenEmpty(uint64_t ns);

  // What the last Read() found (Commit fills Events).
  size_t Pending() const { return reading_.pending; }
  const TtyChar* Chars() const { return reading_.chars.get(); }
  LineEvent EventOf(size_t i) const { return static_cast<LineEvent>(reading_.eventBytes[i] >> 8); }
  uint64_t* Times() { return reading_.times.get(); }
  // The floor of the next stamps: the last character's time, or the open if later.
  uint64_t LastNs() const { return reading_.lastNs; }
  // The time of the last character that came, 0 before the first.
  uint64_t LastCharNs() const { return reading_.lastCharNs; }
  // The last read took all there was (it was not cut at `most`).
  bool TookAll() const { return reading_.tookAll; }
  PortLane& Lane() { return lane_; }

 private:
  void ApplyLineLocked();
  bool ReadCounters(TtyCounters* out) const {
    return counterSource_ ? counterSource_(com_, out) : tty_.ReadCounters(out);
  }
  void CreditCounters();
  void TakeLatencyLocked(const TtyLatencyReport& report);
  void StartWatchLocked();
  void StopWatchLocked();
  // Takes the modem changes the watch handed over; queues those taken that are no later than
  // ns (all: LNX_NEVER), never before the port's last character.
  void TakeModem();
  void QueueModem(uint64_t ns);

  const int com_;
  const TtyAccess access_;
  SourceHost& host_;
  PortLane& lane_;
  const LnxStampRule stamp_;
  bool (*counterSource_)(int com, TtyCounters* counters) = nullptr;

  // Shared, under mu_.
  mutable std::mutex mu_;
  PortShown shown_;
  TtyPort tty_;
  bool haveLine_ = false;
  TtyLine line_;
  bool haveModem_ = false;
  uint8_t modem_ = 0;  // DTR bit 0, RTS bit 1
  int lineError_ = 0;
  bool lineHeld_ = false;
  LnxDriverAccess driverAccess_;
  std::unique_ptr<TtyLowLatency> latency_;  // while the device is open
  ModemWatch watch_;                        // while the device is open and watchModem_
  bool watchModem_ = false;
  TtyDeliveryModel model_;  // how it delivers now
  std::string timingNote_;  // why its timing stays coarse, "" when it does not
  uint64_t accuracyNs_ = 0;
  std::atomic<bool> modelChanged_{false};
  std::atomic<uint64_t> charNs_{0};
  bool hasPath_ = false;  // set before the source runs, then read without mu_

  // The source's thread only.
  struct Reading {
    int fd = -1;
    uint32_t opens = 0;  // counts the opens: a reopened device may have the same fd number
    TtyDecoder decoder;
    TtyErrorCredit credit;
    TtyCounters counters;
    uint64_t emptyNs = 0;     // last moment the port was seen empty
    uint64_t lastNs = 0;      // time of the last character queued, or the open if later
    uint64_t lastCharNs = 0;  // time of the last character queued
    uint64_t retryNs = 0;
    // This read's characters, read and stamped but not queued yet: the other port's read of
    // the same round may still change their times.
    std::unique_ptr<TtyChar[]> chars{new TtyChar[LNX_READ_SIZE + 1]};
    std::unique_ptr<uint64_t[]> times{new uint64_t[LNX_READ_SIZE + 1]};
    std::unique_ptr<uint16_t[]> eventBytes{new uint16_t[LNX_READ_SIZE + 1]};  // as queued
    size_t pending = 0;
    bool overrunPending = false;
    uint64_t floorNs = 0;
    bool tookAll = false;
    TtyDeliveryModel model;  // the driver's, as last taken from model_
    uint64_t prevReadNs = 0;
    size_t prevCount = 0;
    TtyWindow window;
    // Modem changes taken from the watch, not yet queued: those later than the read.
    ModemChange modem[ModemWatch::RING];
    size_t modemAt = 0, modemCount = 0;
  } reading_;
};
