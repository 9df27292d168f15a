// LinuxBoard: the PC board (platform/pc) bound to CLOCK_MONOTONIC, with the CPU lock, the
// ports' lanes, delivery and its sinks, and one source of line events behind the Source
// interface (source.h). It is the machine the capture logic runs on (hw.h); which source it
// serves is chosen outside it (linux_machine.h).
//
// Principles of operation:
// - The CPU lock (SerHwDisable/SerHwEnable, and every register access from outside an
//   interrupt) is one mutex, recursive per thread (cpu_lock.h). A handler runs only inside a
//   delivery window, which holds the lock for the whole handler, so the handler's accesses go
//   straight to the board. The board's interrupt flag stays cleared outside a window, so a
//   handler never runs on the main thread; an interrupt the main thread makes pending
//   (unmasking, OUT2) is handed to delivery, which opens a window for it.
// - Line settings written to a UART (LCR with DLAB clear) and DTR/RTS go to the source, which
//   puts them on its device. Nothing is transmitted: THR and the break bit never leave the
//   UART model. A source may change the UARTs' line itself (SourceHost::SetUartLine: tap mode's
//   application); those writes are not the program's and do not go back to the source.
// - During a delivered character's interrupt, NowNs() is that character's time; elsewhere the
//   clock's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/machine/cpu_lock.h"
#include "platform/linux/machine/delivery.h"
#include "platform/linux/machine/main_wake.h"
#include "platform/linux/machine/port_lane.h"
#include "platform/linux/machine/port_status.h"
#include "platform/linux/machine/source.h"
#include "platform/pc/pc_board.h"

class LinuxBoard : public PcBoard, private DeliveryBoard {
 public:
  LinuxBoard();
  ~LinuxBoard() override;
  LinuxBoard(const LinuxBoard&) = delete;
  LinuxBoard& operator=(const LinuxBoard&) = delete;

  // The source, before Start(); the board owns it from then on (one attached before is
  // closed and dropped).
  void Attach(std::unique_ptr<Source> source);
  bool HasSource() const { return source_ != nullptr; }
  // What a source gets of the machine (give it to the source when it is made).
  SourceHost& Host() { return host_; }
  // The UART's MCR takes the modem lines the source's device has after opening, so that
  // "leave as found" in the settings leaves the device alone.
  void SyncModemModel(int com);

  // Starts the source's threads and the delivery thread. False, with *error saying what
  // failed and why, when the machine cannot run; nothing runs then (and when its wake-up fds
  // cannot be had, nothing changed: the devices stay open until Shutdown).
  bool Start(std::string* error = nullptr);
  // Stops the source's and the delivery thread, then delivers everything queued to every
  // sink (the journal gets all of it; what the ring cannot take is told as left out of the
  // store). From then on the sinks hear no line set on a UART: the restore of the UARTs at
  // exit is no change of the monitored line. The devices stay open as they are. Idempotent.
  // Not from inside a disabled section.
  void Stop();
  // Stop, then puts the devices back as found and closes them. Idempotent. Not from inside a
  // disabled section.
  void Shutdown();
  bool Started() const { return started_; }

  LinuxPortStatus PortStatus(int com) const;
  // Sum of both ports' change counters: cheap to poll from the main loop.
  uint32_t StatusChanges() const;
  LinuxStats Stats() const;
  // Programmed character time of a port in ns (0 until its line was set).
  uint64_t CharTimeNs(int com) const;
  // Device path of a port as opened.
  std::string Device(int com) const;

  // The receive ring's indices. A character goes into its UART only when the ring can take
  // what it makes; until then it waits, stamped, in its lane, however long the main loop
  // does not drain (a menu, a dialog). The main loop is woken only when head moved (without
  // the indices, after every delivery).
  void SetRing(const std::atomic<uint16_t>* head, const std::atomic<uint16_t>* tail, uint16_t size);
  // A sink besides the UARTs (the journal), before Start(). False when there is no place.
  // It also hears every line set on a UART (DeliverySink::LineSet). It must outlive Stop
  // (also the one Shutdown and the destructor make), which hands it the rest.
  bool AddSink(DeliverySink* sink);
  // The journal: from now on the board keeps the machine time of the event in each slot of
  // the receive ring (after SetRing), and SlotNs gives it for a slot between the ring's tail
  // and head (the consumer's side). Before Start(); without it SlotNs gives 0.
  void KeepSlotTimes();
  uint64_t SlotNs(uint16_t slot) const;
  // Tests: a bound for each port's lane, in characters, before the ports are opened. A bound
  // below LNX_RESUME_ROOM is raised to it: below a read's room (LNX_READ_ROOM) a port would
  // never be read, and below the resume room a paused port would be read again only when
  // something else woke its source.
  void SetQueueBound(size_t chars);

  // CLOCK_MONOTONIC since the board was made.
  uint64_t ClockNs() const override;
  // Nanoseconds since the board was made; during an interrupt of a delivered character, that
  // character's time.
  uint64_t NowNs() const override;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  uint32_t Ticks() override;
  SerVector GetVector(int n) override;
  void SetVector(int n, SerVector handler) override;
  void Disable() override;
  void Enable() override;
  int WakeupFd() const override { return mainWake_.Fd(); }
  void ClearWakeup() override { mainWake_.Clear(); }
  void TakeWakeup() override { mainWake_.Take(); }
  // The word gets the value once every character that arrived before this call has gone
  // into its UART, however long those wait in the lanes: the handlers see it as it was when
  // each character came.
  void StoreFromNow(std::atomic<uint16_t>* word, uint16_t value) override;
  // The main loop took events: a delivery waiting for room goes on once the ring is half empty.
  void RoomInRing() override;
  bool ModemWatched(int com) override { return source_ && source_->ModemWatched(com); }

 protected:
  void SetCharTime(uint64_t ns) override { windowNs_ = ns; }

 private:
  friend class SourceHost;

  // A UART's backend: what the program writes to its line goes to the source.
  class UartLink final : public UartBackend {
   public:
    UartLink(LinuxBoard& board, int com) : board_(board), com_(com) {}
    void LineSettings(uint16_t divisor, uint8_t lcr) override;
    void ModemControl(uint8_t mcr) override;

   private:
    LinuxBoard& board_;
    const int com_;
  };

  // DeliveryBoard.
  void Take(int com, const LineChar* events, size_t n) override;
  void TakeMixed(const PortChar* events, size_t n) override;
  size_t Room(size_t want) override;
  void EndHold() override;
  void ApplyLineRequest() override;
  bool LineRequestPending() const override {
    return lineRequested_.load(std::memory_order_relaxed);
  }
  void TakeModem(int com, uint8_t lines) override { Uart(com).Receive(LineEvent::Modem, lines); }
  void TakeInterrupts(uint64_t ns) override;
  void Delivered() override { mainWake_.EventsDelivered(); }
  void WakeSource() override;
  void DueChanged(uint64_t ns) override;

  void NoteSlotTimes(const LineChar* events, size_t n);
  void NoteSlotTimes(const PortChar* events, size_t n);
  void OpenWindow(uint64_t ns);
  void CloseWindow();
  void AfterAccess();
  void RequestUartLine(uint16_t divisor, uint8_t lcr, uint32_t baud);

  uint64_t startNs_ = 0;  // CLOCK_MONOTONIC at construction
  // Written by whoever delivers, for every character: a line of its own.
  alignas(64) uint64_t windowNs_ = 0;  // the time inside the delivery window
  RingIndices ring_;
  uint16_t tailSeen_ = 0;  // under the CPU lock: a value the ring's tail had

  // The machine time of the event in each ring slot (the journal's marks), or none.
  std::unique_ptr<uint64_t[]> slotNs_;
  // The sinks besides the UARTs, told of line settings.
  DeliverySink* lineSinks_[Delivery::MAX_SINKS] = {};
  int lineSinkCount_ = 0;

  CpuLock cpu_;
  PortLane lanes_[2];
  MainWake mainWake_;
  Delivery delivery_;
  SourceHost host_{*this};
  std::unique_ptr<Source> source_;
  UartLink links_[2] = {{*this, 1}, {*this, 2}};
  bool started_ = false;
  bool sinksHearLines_ = true;  // until Stop

  // A line a source asked the UARTs to have (tap mode: the application set its port).
  std::mutex lineMu_;
  uint16_t lineDivisor_ = 0;
  uint8_t lineLcr_ = 0;
  uint32_t lineBaud_ = 0;
  alignas(64) std::atomic<bool> lineRequested_{false};
  bool applyingLine_ = false;  // under the CPU lock: the UARTs' writes are the board's own
  uint32_t applyingBaud_ = 0;  // under the CPU lock: the rate on the wire they stand for
};
