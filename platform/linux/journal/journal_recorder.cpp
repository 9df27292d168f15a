#include "platform/linux/journal/journal_recorder.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/journal/journal_closer.h"
#include "platform/linux/journal/journal_dir.h"
#include "platform/linux/journal/journal_output.h"
#include "platform/linux/machine/linux_board.h"
#include "platform/linux/machine/thread_start.h"
#include "platform/linux/system/sys_error.h"

namespace {

constexpr uint64_t kFailingShownNs = 5000000000u;
constexpr int kCommandWaitMs = 10000;

void TellStderr(const std::string& text) {
  std::fprintf(stderr, "ke-mir: %s\n", text.c_str());
}

}  // namespace

// The machine as the writer asks it: its clock, the ports' loss counters, the UARTs' line, a
// look at the ports.
class JnlRecorder::BoardHost final : public JnlHost {
 public:
  explicit BoardHost(LinuxBoard& board) : board_(board) {}
  uint64_t ClockNs() const override { return board_.ClockNs(); }
  uint64_t RealtimeNs() const override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec < 0 ? 0
                         : static_cast<uint64_t>(ts.tv_sec) * JNL_NS_PER_S +
                               static_cast<uint64_t>(ts.tv_nsec);
  }
  void LossCounts(int com, uint64_t* overruns, uint64_t* recordingDrops) const override {
    LinuxPortStatus s = board_.PortStatus(com);
    *overruns = s.overruns;
    *recordingDrops = s.queueDropped;
  }
  JnlLine Line(int com) const override {
    board_.Disable();
    uint16_t divisor = board_.Uart(com).Divisor();
    uint8_t lcr = board_.Uart(com).Lcr();
    board_.Enable();
    return JnlLineOfUart(divisor, lcr);
  }
  void LookAtPorts() const override { board_.LookAtPorts(); }

 private:
  LinuxBoard& board_;
};

JnlRecorder::JnlRecorder() = default;

JnlRecorder::~JnlRecorder() {
  Stop();
}

bool JnlRecorder::Prepare(LinuxBoard& board, const JnlConfig& config, std::string* error) {
  config_ = config;
  board_ = &board;
  JnlTell tell = [this](const std::string& text) { Tell(text); };
  if (config_.ToStdout()) {
    output_ = std::make_unique<JnlStreamOutput>(STDOUT_FILENO);
  } else {
    dir_ = std::make_unique<JnlDir>();
    if (int e = dir_->Open(config_.dir)) {
      std::string why = e != EBUSY           ? LnxErrorText(e)
                        : dir_->Holder() > 0 ? "in use by another monitor (pid " +
                                                   std::to_string(dir_->Holder()) + ")"
                                             : "in use by another monitor";
      *error = "cannot use " + config_.dir + " for the journal: " + why;
      return false;
    }
    closer_ = std::make_unique<JnlCloser>(*dir_, config_.keepFiles, config_.doneCommand,
                                          !config_.tellOnStderr, tell);
    for (const JnlRepaired& r : JnlRepairParts(*dir_)) TellRepaired(r);

    output_ = std::make_unique<JnlFileOutput>(*dir_, *closer_, JnlNextNumber(dir_->Names()),
                                              config_.minFreeBytes);
  }
  sink_ = std::make_unique<JnlSink>(board);
  if (int e = sink_->Open()) {
    *error = "journal: eventfd: " + LnxErrorText(e);
    sink_.reset();
    return false;
  }
  if (!board.AddSink(sink_.get())) {
    *error = "journal: the machine takes no more sinks";
    sink_.reset();
    return false;
  }
  board.KeepSlotTimes();
  JnlInstall(sink_.get());
  return true;
}

bool JnlRecorder::Start(std::string* error) {
  if (!sink_ || writer_) return sink_ != nullptr;
  host_ = std::make_unique<BoardHost>(*board_);
  writer_ = std::make_unique<JnlWriter>(*sink_, *host_, *output_, config_,
                                        [this](const std::string& text) { Tell(text); });
  LnxThreadStarter starter;
  int e = closer_ ? closer_->Start(starter) : 0;
  if (!e) e = writer_->Start(starter);
  firstFile_ = writer_->FirstFile();
  int setup = starter.Wait();
  if (e || setup) {
    *error = "journal: " + std::string(e ? "pthread_sigmask" : "sigaltstack") + ": " +
             LnxErrorText(e ? e : setup);
    return false;
  }
  return true;
}

void JnlRecorder::Stop() {
  if (JnlInstalled() == sink_.get() && sink_) JnlInstall(nullptr);
  if (writer_) writer_->Stop();
  if (closer_) closer_->Stop(kCommandWaitMs);
  if (dir_) dir_->Release();
}

JnlTotals JnlRecorder::Totals() const {
  return writer_ ? writer_->Totals() : JnlTotals{};
}

uint64_t JnlRecorder::ThreadsCpuNs() {
  return (writer_ ? writer_->CpuNs() : 0) + (closer_ ? closer_->CpuNs() : 0);
}

uint64_t JnlRecorder::FilesDone() const {
  return closer_ ? closer_->Files() : 0;
}

uint64_t JnlRecorder::BytesDone() const {
  return closer_ ? closer_->Bytes() : 0;
}

// A file from an earlier run, told on standard error and, once renamed, counted as complete
// with its bytes (it is in the ring and gets the command).
void JnlRecorder::TellRepaired(const JnlRepaired& r) {
  std::string from = dir_->PathOf(r.from);
  if (r.error == EBUSY)
    TellStderr("journal: " + from + " is being written by another monitor; left alone");
  else if (r.error)
    TellStderr("journal: cannot repair " + from + ": " + LnxErrorText(r.error));
  else if (!r.to.empty() && r.kept < r.size)
    TellStderr("journal: " + from + " from an earlier run cut back to its whole blocks (" +
               std::to_string(r.kept) + " of " + std::to_string(r.size) + " bytes) as " + r.to);
  else if (!r.to.empty())
    TellStderr("journal: " + from + " from an earlier run is whole; renamed " + r.to);
  else if (r.size > 0)
    TellStderr("journal: " + from + " holds no whole block; left as it is");
  if (r.syncError)
    TellStderr("journal: cannot sync " + dir_->Path() + " after renaming " + r.to + ": " +
               LnxErrorText(r.syncError));
  if (!r.to.empty()) closer_->Finish({-1, r.from, r.to, r.kept});
}

std::string JnlRecorder::Where() const {
  return output_ ? output_->Where() : "";
}

bool JnlRecorder::Failing(uint64_t nowNs) {
  JnlTotals t = Totals();
  uint64_t drops = sink_ ? sink_->Dropped(1) + sink_->Dropped(2) : 0;
  if (drops != dropsSeen_) {
    dropsSeen_ = drops;
    dropsSeenNs_ = nowNs;
  }
  auto recent = [&](uint64_t ns) { return ns && nowNs - ns < kFailingShownNs; };
  return t.gap || t.ended || recent(t.lastLossNs) || recent(dropsSeenNs_);
}

void JnlRecorder::Tell(const std::string& text) const {
  if (config_.tellOnStderr) TellStderr(text);
}
