// What the program is told about a port and about the machine's threads: plain records,
// filled by the source that owns the port and by the machine's lanes and delivery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// No time: a port that is down has no watermark, a queue with nothing waiting has no due time.
constexpr uint64_t LNX_NEVER = UINT64_MAX;

enum class LinuxPortState { Closed, Open, Failed };

struct LinuxPortStatus {
  LinuxPortState state = LinuxPortState::Closed;
  std::string device;
  int error = 0;         // errno of the last failure; 0 while open
  std::string message;   // "<device>: <system error text>" of the last failure, "" while open
  uint32_t changes = 0;  // counts every change of state or message
  // The last line settings read back as programmed (a pseudo-terminal's forced 8 data bits
  // and no parity count as held), or the errno of setting them.
  bool lineHeld = false;
  int lineError = 0;
  uint64_t bytesRead = 0;     // raw bytes read from the device
  uint64_t reads = 0;         // reads that returned bytes
  uint64_t charsQueued = 0;   // decoded characters and line conditions queued for delivery
  uint64_t queueDropped = 0;  // refused by the delivery queue: when no memory could be had
                              // for it, or, in tap mode, at its bound; lost events besides
                              // the ring's drops
  // Recording: characters the journal got and the UARTs (the store) never did, dropped at
  // the queue's bound while a menu or a dialog kept the ring full.
  uint64_t storeDropped = 0;
  uint64_t lineErrors = 0;  // breaks, framing and parity errors seen in the stream
  uint64_t overruns = 0;    // overruns the device counted (TIOCGICOUNT overrun, buf_overrun)
  // Tap mode, the device's port: bytes an open application had no room for, dropped from the
  // link as its own port would overrun (never from the recording).
  uint64_t linkDropped = 0;
  // While open: why the port's time stamps stay coarser than about 1 ms ("latency timer
  // 16 ms; no permission"), "" when they do not; and the error to expect at a message's start.
  std::string timingNote;
  uint64_t accuracyNs = 0;
  uint64_t queued = 0;    // characters waiting in the port's queue now
  bool paused = false;    // the queue is at its bound: the port is not read meanwhile
  size_t queueBytes = 0;  // memory the queue holds now
};

struct LinuxStats {
  uint64_t delivered = 0;      // characters latched into the UARTs
  uint64_t deliveryWakes = 0;  // times the delivery thread slept and was woken
  uint64_t readerCpuNs = 0;    // CPU time of the reader thread
  uint64_t deliveryCpuNs = 0;  // CPU time of the delivery thread (handlers included)
  // Tap mode: bytes written to the device and to the application, the relay's CPU time.
  uint64_t toDevice = 0, toApplication = 0;
  uint64_t relayCpuNs = 0;
};
