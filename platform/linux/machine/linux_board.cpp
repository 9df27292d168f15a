#include "platform/linux/machine/linux_board.h"

#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>

#include "platform/linux/system/sys_error.h"

namespace {

// The board whose delivery window this thread is in (whoever delivers, during a handler). It
// holds the CPU lock already, so the handler's accesses go straight to the board.
thread_local const LinuxBoard* tInWindowOf = nullptr;

uint64_t MonotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

// SourceHost: what a source may do with the machine.

uint64_t SourceHost::ClockNs() const {
  return board_.ClockNs();
}
uint64_t SourceHost::MonotonicNs(uint64_t machineNs) const {
  return board_.startNs_ + machineNs;
}
PortLane& SourceHost::Lane(int com) {
  return board_.lanes_[com == 2 ? 1 : 0];
}
void SourceHost::Deliver() {
  board_.delivery_.FromSource();
}
void SourceHost::PortStateChanged() {
  board_.mainWake_.Signal(true);
}
void SourceHost::WakeSource() {
  board_.WakeSource();
}
void SourceHost::SetUartLine(uint16_t divisor, uint8_t lcr, uint32_t baud, bool byApplication) {
  board_.RequestUartLine(divisor, lcr, baud, byApplication);
}
uint64_t SourceHost::DueNs() const {
  return board_.delivery_.DueNs();
}

LinuxBoard::LinuxBoard() : startNs_(MonotonicNow()), delivery_(cpu_, lanes_, *this) {
  for (int com = 1; com <= 2; ++com) Uart(com).SetBackend(&links_[com - 1]);
  // The interrupt flag stays cleared except inside a delivery window.
  PcBoard::Disable();
}

LinuxBoard::~LinuxBoard() {
  Shutdown();
  for (int com = 1; com <= 2; ++com) Uart(com).SetBackend(nullptr);
}

uint64_t LinuxBoard::ClockNs() const {
  return MonotonicNow() - startNs_;
}

uint64_t LinuxBoard::NowNs() const {
  if (tInWindowOf == this) return windowNs_;
  return ClockNs();
}

void LinuxBoard::Attach(std::unique_ptr<Source> source) {
  if (started_) return;
  if (source_) source_->Close();
  source_ = std::move(source);
}

void LinuxBoard::SyncModemModel(int com) {
  int lines = source_ ? source_->ModemLines(com) : -1;
  uint8_t bits = Uart8250::MCR_DTR | Uart8250::MCR_RTS;  // none to ask (a pseudo-terminal)
  if (lines >= 0)
    bits = ((lines & TIOCM_DTR) ? Uart8250::MCR_DTR : 0) |
           ((lines & TIOCM_RTS) ? Uart8250::MCR_RTS : 0);
  CpuGuard g(cpu_);
  Uart8250& u = Uart(com);
  uint8_t keep = u.Mcr() & ~(Uart8250::MCR_DTR | Uart8250::MCR_RTS);
  u.Write(Uart8250::MCR, static_cast<uint8_t>(keep | bits));
}

bool LinuxBoard::Start(std::string* error) {
  if (started_) return true;
  auto fail = [&](const char* what, int err) {
    if (error) *error = std::string(what) + ": " + LnxErrorText(err);
    Shutdown();
    return false;
  };
  // Without its wake-up fds nothing could be stopped: refused before anything starts, and
  // nothing changes (the devices stay as they are until Shutdown).
  int fdErr = mainWake_.Open();
  if (!fdErr) fdErr = delivery_.Open();
  if (fdErr) {
    if (error) *error = "eventfd: " + LnxErrorText(fdErr);
    return false;
  }
  started_ = true;
  // Signals go to the main thread, which reads them; these threads take only a fault of
  // their own, so that the crash restore runs for it.
  LnxThreadStarter starter;
  const char* what = "pthread_sigmask";
  int err = source_ ? source_->Start(starter, &what) : 0;
  if (!err) {
    what = "pthread_sigmask";
    err = delivery_.Start(starter);
  }
  int setupErr = starter.Wait();
  if (err) return fail(what, err);
  if (setupErr) return fail("sigaltstack", setupErr);
  return true;
}

void LinuxBoard::Stop() {
  if (!started_) return;
  if (source_) source_->Stop();
  delivery_.Stop();
  started_ = false;
  // Nothing more comes: every lane is through to the end, and what is queued goes now.
  for (PortLane& lane : lanes_) lane.SetWatermark(LNX_NEVER);
  delivery_.DeliverRest();
  sinksHearLines_ = false;
}

void LinuxBoard::Shutdown() {
  Stop();
  if (source_) source_->Close();
  for (PortLane& lane : lanes_) lane.SetWatermark(LNX_NEVER);
  // Stores still waiting for their characters: those will not come now.
  delivery_.ApplyAllStores();
}

LinuxPortStatus LinuxBoard::PortStatus(int com) const {
  LinuxPortStatus s;
  if (source_) s = source_->Status(com);
  lanes_[com == 2 ? 1 : 0].FillStatus(&s);
  return s;
}

uint32_t LinuxBoard::StatusChanges() const {
  return source_ ? source_->Changes() : 0;
}

LinuxStats LinuxBoard::Stats() const {
  LinuxStats s;
  s.delivered = delivery_.Delivered();
  s.deliveryWakes = delivery_.Wakes();
  s.deliveryCpuNs = const_cast<Delivery&>(delivery_).CpuNs();
  if (source_) {
    SourceStats src = source_->Stats();
    s.readerCpuNs = src.readerCpuNs;
    s.relayCpuNs = src.relayCpuNs;
    s.toDevice = src.toDevice;
    s.toApplication = src.toApplication;
  }
  return s;
}

uint64_t LinuxBoard::CharTimeNs(int com) const {
  return source_ ? source_->CharTimeNs(com) : 0;
}

std::string LinuxBoard::Device(int com) const {
  return source_ ? source_->Device(com) : std::string();
}

void LinuxBoard::SetRing(const std::atomic<uint16_t>* head, const std::atomic<uint16_t>* tail,
                         uint16_t size) {
  ring_ = {head, tail, static_cast<uint16_t>(size - 1)};
  mainWake_.SetRing(ring_);
}

bool LinuxBoard::AddSink(DeliverySink* sink) {
  if (started_ || !delivery_.AddSink(sink)) return false;
  lineSinks_[lineSinkCount_++] = sink;
  return true;
}

void LinuxBoard::KeepSlotTimes() {
  // Every value a 16-bit slot index can have, so that it holds whatever the ring's size.
  if (!started_ && !slotNs_) slotNs_.reset(new uint64_t[size_t{UINT16_MAX} + 1]);
}

uint64_t LinuxBoard::SlotNs(uint16_t slot) const {
  return slotNs_ ? slotNs_[slot & ring_.mask] : 0;
}

void LinuxBoard::LookAtPorts() {
  // The source is attached before the machine starts and stays until it is destroyed; a
  // stopped one only keeps the wake-up.
  if (source_) source_->Wake();
}

void LinuxBoard::SetQueueBound(size_t chars) {
  for (PortLane& lane : lanes_) lane.SetBound(std::max(chars, LNX_RESUME_ROOM));
}

// The register seam. Outside a delivery window every access holds the CPU lock; inside it
// the lock is held for the whole handler already, so accesses go straight to the board.

uint8_t LinuxBoard::In(uint16_t port) {
  if (tInWindowOf == this) return BoardIn(port);
  CpuGuard g(cpu_);
  uint8_t v = BoardIn(port);
  AfterAccess();
  return v;
}

void LinuxBoard::Out(uint16_t port, uint8_t value) {
  if (tInWindowOf == this) return BoardOut(port, value);
  CpuGuard g(cpu_);
  BoardOut(port, value);
  AfterAccess();
}

uint32_t LinuxBoard::Ticks() {
  if (tInWindowOf == this) return BoardTicks();
  CpuGuard g(cpu_);
  return BoardTicks();
}

SerVector LinuxBoard::GetVector(int n) {
  CpuGuard g(cpu_);
  return PcBoard::GetVector(n);
}

void LinuxBoard::SetVector(int n, SerVector handler) {
  CpuGuard g(cpu_);
  PcBoard::SetVector(n, handler);
}

// The board's interrupt flag is already cleared for everyone but the delivery window, and
// the window cannot open while this thread holds the lock: a disabled section is the lock
// alone. Leaving the board's state untouched here keeps the main loop's ring accesses off
// the cache lines the delivering thread works on. Inside the window the lock is held for the
// whole handler already.
void LinuxBoard::Disable() {
  if (tInWindowOf != this) cpu_.Lock();
}
void LinuxBoard::Enable() {
  if (tInWindowOf != this) cpu_.Unlock();
}

// Outside the delivery window an access may have made an interrupt pending (IER, OUT2, the
// PIC mask); delivery takes it. A line a source asked for goes in once the access is over.
void LinuxBoard::AfterAccess() {
  ApplyLineRequest();
  if (Pic().Pending() >= 0) delivery_.InterruptPending();
}

void LinuxBoard::StoreFromNow(std::atomic<uint16_t>* word, uint16_t value) {
  if (!started_) {
    word->store(value);
    return;
  }
  delivery_.StoreFromNow(ClockNs(), word, value);
  // A round of the source moves the watermarks of quiet ports past now; delivery then
  // stores once nothing earlier can come.
  if (source_) source_->Wake();
}

void LinuxBoard::RoomInRing() {
  if (!ring_.head) return;
  // The consumer's advance of tail is ordered before the look at the flag (the other half
  // of the handshake is the delivery thread's sleep).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!delivery_.WaitingForRoom()) return;
  uint16_t used =
      (ring_.head->load(std::memory_order_acquire) - ring_.tail->load(std::memory_order_relaxed)) &
      ring_.mask;
  if (used <= ring_.mask / 2) delivery_.RoomBack();
}

// Delivery's side.

void LinuxBoard::OpenWindow(uint64_t ns) {
  windowNs_ = ns;
  tInWindowOf = this;
  PcBoard::Enable();  // takes every pending interrupt, on this thread
}

void LinuxBoard::CloseWindow() {
  PcBoard::Disable();
  tInWindowOf = nullptr;
}

// Each run goes into its UART inside the delivery window, its clock at the run's first
// character; the board takes it with one call of the batch handler where the UART is in its
// plain receive state, else one interrupt per character at the character's time. The window
// opens at a hold's first run and stays open for the hold's other runs (nothing but the runs
// happens on the board in between): both ports' characters often alternate run by run.
void LinuxBoard::Take(int com, const LineChar* events, size_t n) {
  if (slotNs_ && ring_.head) NoteSlotTimes(events, n);
  if (tInWindowOf == this)
    windowNs_ = events[0].ns;
  else
    OpenWindow(events[0].ns);
  ReceiveRun(com, events, n);
}

void LinuxBoard::TakeMixed(const PortChar* events, size_t n) {
  if (slotNs_ && ring_.head) NoteSlotTimes(events, n);
  if (tInWindowOf == this)
    windowNs_ = events[0].ns;
  else
    OpenWindow(events[0].ns);
  ReceiveMixed(events, n);
}

void LinuxBoard::EndHold() {
  if (tInWindowOf == this) CloseWindow();
}

namespace {

// The slots the events will take, from head on: data, breaks and framing errors make an event
// each, parity errors alone, overruns and modem changes none (capture/ring.cpp). Written before the
// handlers publish head, so the consumer never sees a slot without its time; slots left unused
// (stop mode, handlers not installed) lie beyond head and are written again. A mixed batch's events
// take their slots in the order given, both ports alike.
template <typename Char>
void NoteSlots(uint64_t* slotNs, uint16_t head, uint16_t mask, const Char* events, size_t n) {
  uint16_t at = head;
  for (size_t i = 0; i < n; ++i) {
    LineEvent e = events[i].event;
    if (e == LineEvent::Parity || e == LineEvent::Overrun || e == LineEvent::Modem) continue;
    slotNs[at & mask] = events[i].ns;
    ++at;
  }
}

}  // namespace

void LinuxBoard::NoteSlotTimes(const LineChar* events, size_t n) {
  NoteSlots(slotNs_.get(), ring_.head->load(std::memory_order_relaxed), ring_.mask, events, n);
}

void LinuxBoard::NoteSlotTimes(const PortChar* events, size_t n) {
  NoteSlots(slotNs_.get(), ring_.head->load(std::memory_order_relaxed), ring_.mask, events, n);
}

void LinuxBoard::TakeInterrupts(uint64_t ns) {
  OpenWindow(ns);
  CloseWindow();
}

// Free slots of the ring, at least `want` if there are that many. The handlers write head
// on the thread that holds the CPU lock; tail is looked at only when the copy of it says
// fewer.
size_t LinuxBoard::Room(size_t want) {
  if (!ring_.head) return want;
  uint16_t head = ring_.head->load(std::memory_order_relaxed);
  size_t room = static_cast<uint16_t>(tailSeen_ - head - 1) & ring_.mask;
  if (room >= want) return room;
  tailSeen_ = ring_.tail->load(std::memory_order_acquire);
  return static_cast<uint16_t>(tailSeen_ - head - 1) & ring_.mask;
}

void LinuxBoard::WakeSource() {
  if (source_) source_->Wake();
}

void LinuxBoard::DueChanged(uint64_t ns) {
  if (source_) source_->DueAt(ns);
}

// A source's line for both UARTs: kept until the CPU lock is held (ApplyLineRequest).
void LinuxBoard::RequestUartLine(uint16_t divisor, uint8_t lcr, uint32_t baud, bool byApplication) {
  {
    std::lock_guard<std::mutex> g(lineMu_);
    lineDivisor_ = divisor;
    lineLcr_ = lcr;
    lineBaud_ = baud;
    lineByApplication_ = byApplication;
  }
  lineRequested_.store(true, std::memory_order_release);
  delivery_.Wake();
}

// Under the CPU lock: both UARTs get the line a source asked for, as the program would write
// it (the divisor latch, then the line control value).
void LinuxBoard::ApplyLineRequest() {
  if (!lineRequested_.load(std::memory_order_relaxed) ||
      !lineRequested_.exchange(false, std::memory_order_acq_rel))
    return;
  uint16_t d;
  uint8_t l;
  {
    std::lock_guard<std::mutex> g(lineMu_);
    d = lineDivisor_;
    l = lineLcr_;
    applyingBaud_ = lineBaud_;
    applyingByApplication_ = lineByApplication_;
  }
  applyingLine_ = true;
  for (int com = 1; com <= 2; ++com) {
    Uart8250& u = Uart(com);
    u.Write(Uart8250::LCR, static_cast<uint8_t>(l | Uart8250::LCR_DLAB));
    u.Write(Uart8250::DLL, static_cast<uint8_t>(d & 0xFF));
    u.Write(Uart8250::DLM, static_cast<uint8_t>(d >> 8));
    u.Write(Uart8250::LCR, l);
  }
  applyingLine_ = false;
}

void LinuxBoard::UartLink::LineSettings(uint16_t divisor, uint8_t lcr) {
  // Where the source keeps the wire's rate, the program's line is told once the source has
  // given it back with that rate (ApplyLineRequest), never as written: that rate is not on
  // the wire.
  bool told = board_.applyingLine_ || !board_.source_ || !board_.source_->KeepsTheWiresRate();
  for (int s = 0; told && board_.sinksHearLines_ && s < board_.lineSinkCount_; ++s)
    board_.lineSinks_[s]->LineSet(
        com_, divisor, lcr, board_.applyingLine_ && board_.applyingByApplication_, board_.ClockNs(),
        board_.applyingLine_ ? board_.applyingBaud_ : 0);
  if (board_.applyingLine_ || !board_.source_) return;
  board_.source_->LineSettings(com_, divisor, lcr);
}

void LinuxBoard::UartLink::ModemControl(uint8_t mcr) {
  if (board_.source_) board_.source_->ModemControl(com_, mcr);
}
