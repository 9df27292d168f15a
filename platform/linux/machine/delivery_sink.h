// Where delivered events go. Delivery hands every event it delivers, in order, to each sink:
// the UARTs always (DeliveryBoard, the machine's board), and others where added (the
// journal). A sink runs on the delivering thread under the CPU lock and never makes delivery
// wait: what it cannot take it counts itself. The others get each event as soon as its
// order is known; the UARTs get the same events in the same order once the receive ring has
// room, and what they never get (see LeftOut) the others hear of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/pc_board.h"

class DeliverySink {
 public:
  virtual ~DeliverySink() = default;
  // A run of one port's events (com 1 or 2), each with its delivered time; times never run
  // backwards across runs and ports.
  virtual void Take(int com, const LineChar* events, size_t n) = 0;
  // No event earlier than ns follows: after every hold of the CPU lock, also one that found
  // nothing to deliver (a quiet line's watermark moved).
  virtual void Through(uint64_t /*ns*/) {}
  // Of the events this sink took, count of port com, the first at ns, never reach the UARTs
  // (the store): dropped at the lanes' bound while only the UARTs waited, or left at the end.
  virtual void LeftOut(int /*com*/, uint64_t /*count*/, uint64_t /*ns*/) {}
  // A UART's line was set at machine time ns (LCR written with DLAB clear), under the CPU
  // lock: by the program, or in tap mode by the application (byApplication). baud: the rate
  // on the wire where the divisor cannot express it (the application's), else 0 for
  // 115200 / divisor. The board tells the sinks added besides the UARTs.
  virtual void LineSet(int /*com*/, uint16_t /*divisor*/, uint8_t /*lcr*/, bool /*byApplication*/,
                       uint64_t /*ns*/, uint32_t /*baud*/) {}
};

// The UARTs' side of delivery beyond taking events: the receive ring's room, the work to do
// under the CPU lock before events go (a line change from the source, an interrupt the main
// thread made pending), and the machine around it (its clock, the main loop, the source).
class DeliveryBoard : public DeliverySink {
 public:
  // Both ports' events in delivery order, each stretch of one port a run: what Take does for
  // each stretch, in one go (PcBoard::ReceiveMixed).
  virtual void TakeMixed(const PortChar* events, size_t n) = 0;
  // Free slots of the receive ring, at least want if there are that many.
  virtual size_t Room(size_t want) = 0;
  // The hold of the CPU lock ends: what Take opened for its runs is closed.
  virtual void EndHold() = 0;
  // A line change a source asked for (SourceHost::SetUartLine) goes into the UARTs.
  virtual void ApplyLineRequest() = 0;
  virtual bool LineRequestPending() const = 0;
  // A port's modem lines changed (LineEvent::Modem) where the event itself is dropped for the
  // UARTs at the lanes' bound: the UART's MSR still follows, which no ring slot is needed for.
  virtual void TakeModem(int com, uint8_t lines) = 0;
  // Takes the interrupts the main thread made pending, at time ns.
  virtual void TakeInterrupts(uint64_t ns) = 0;
  virtual uint64_t ClockNs() const = 0;
  // Events went into the ring: the main loop may want to hear.
  virtual void Delivered() = 0;
  // The source is to run a round: a paused port has room again.
  virtual void WakeSource() = 0;
  // A queued character now waits for time ns (its stamp lies ahead of the other port's
  // watermark): the source is told, so that it moves the watermark then.
  virtual void DueChanged(uint64_t ns) = 0;
};
