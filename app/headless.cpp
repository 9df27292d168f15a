#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/line_options.h"
#include "app/machine_start.h"
#include "app/note_fifo.h"
#include "app/recording.h"
#include "capture/uart.h"
#include "platform/hw.h"
#include "platform/linux/system/owned_fd.h"
#include "platform/linux/system/signals.h"

namespace {

constexpr int kLookEveryMs = 250;

// The run's lines: to the watch when there is one, else to standard error.
class Teller {
 public:
  explicit Teller(AppHeadlessWatch* watch) : watch_(watch) {}
  void operator()(const std::string& text, AppTold kind = AppTold::Line) const {
    if (watch_)
      watch_->Tell(kind, text);
    else
      std::fprintf(stderr, "ke-mir: %s\n", text.c_str());
  }
  // Lines that each begin "ke-mir: ", as the counts come.
  void Lines(const std::string& text) const {
    if (!watch_) {
      std::fputs(text.c_str(), stderr);
      return;
    }
    const std::string prefix = "ke-mir: ";
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.starts_with(prefix)) line.erase(0, prefix.size());
      watch_->Tell(AppTold::Line, line);
    }
  }

 private:
  AppHeadlessWatch* watch_;
};

// SIGUSR1, blocked since SigOpenQuitFd, read from an fd of its own.
int OpenCountsFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// A port that failed is told once, with the system's reason, and again when it is back; a
// port whose timing stays coarse, once, with its driver's reason.
class PortWatch {
 public:
  PortWatch(const LinuxMachine& m, const Teller& tell) : m_(m), tell_(tell) {}
  void Look() {
    uint32_t changes = m_.StatusChanges();
    if (looked_ && changes == changes_) return;
    looked_ = true;
    changes_ = changes;
    for (int com = 1; com <= 2; ++com) {
      LinuxPortStatus s = m_.PortStatus(com);
      bool open = s.state == LinuxPortState::Open;
      std::string port = "COM" + std::to_string(com) + ": ";
      if (!open && shownOpen_[com - 1] && !s.message.empty())
        tell_(port + s.message, AppTold::PortFailed);
      if (open && !shownOpen_[com - 1]) tell_(port + s.device + " open again", AppTold::PortBack);
      if (open || !s.message.empty()) shownOpen_[com - 1] = open;
      if (open && !s.timingNote.empty() && s.timingNote != timingShown_[com - 1]) {
        timingShown_[com - 1] = s.timingNote;
        char ms[16];
        std::snprintf(ms, sizeof ms, "%.0f", static_cast<double>(s.accuracyNs) / 1e6);
        tell_(port + s.device + ": times only to " + ms + " ms (" + s.timingNote + ")");
      }
    }
  }

 private:
  const LinuxMachine& m_;
  const Teller& tell_;
  bool looked_ = false;
  uint32_t changes_ = 0;
  bool shownOpen_[2] = {true, true};
  std::string timingShown_[2];
};

// Until a termination signal (its number) or the journal's stream ends (SIGPIPE). A
// stream's reader that goes while the lines are quiet is seen on standard output itself
// (a pipe's POLLERR, a socket's POLLHUP), or nothing would be written to find out, and the
// ports would stay taken for good.
int Wait(int quitFd, int countsFd, const JnlRecorder& recorder, PortWatch& ports,
         const Teller& tell, AppHeadlessWatch* watch, AppNoteFifo* notes) {
  int stream = recorder.Config().ToStdout() ? STDOUT_FILENO : -1;
  for (;;) {
    ports.Look();
    if (watch) watch->Look();
    if (recorder.Totals().ended) return SIGPIPE;
    pollfd fds[5] = {{quitFd, POLLIN, 0},
                     {countsFd, POLLIN, 0},
                     {stream, 0, 0},
                     {watch ? watch->Fd() : -1, POLLIN, 0},
                     {notes ? notes->Fd() : -1, POLLIN, 0}};
    poll(fds, 5, kLookEveryMs);
    if (int sig = SigTakeQuit(quitFd)) return sig;
    if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) return SIGPIPE;
    // A FIFO that no writer has opened yet reads as at its end: looked at only when it says.
    if (notes && (fds[4].revents & (POLLIN | POLLHUP))) notes->Look();
    if (countsFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(countsFd, &info, sizeof info) > 0) tell.Lines(AppCountsText(recorder));
    }
  }
}

}  // namespace

int AppRunHeadless(const AppOptions& opt, const CfgStartup& startup, const JnlConfig& config,
                   AppHeadlessWatch* watch) {
  Teller tell(watch);
  std::unique_ptr<AppNoteFifo> notes;
  if (!opt.notes.empty()) {
    notes = std::make_unique<AppNoteFifo>([&tell](const std::string& line) { tell(line); });
    if (std::string why = notes->Open(opt.notes); !why.empty()) {
      std::fprintf(stderr, "ke-mir: %s\n", why.c_str());
      return 1;
    }
  }
  LnxOwnedFd quit(AppInstallSignals());
  if (quit.fd < 0) return 1;
  LnxOwnedFd counts(OpenCountsFd());
  CfgLoad();  // the interface settings: the line the UARTs and the devices get
  AppApplyLineOptions(opt.line);
  JnlRecorder recorder;  // outlives the machine, whose delivery feeds it
  LinuxMachine machine;
  bool tap = false;
  if (!AppOpenPorts(machine, opt, startup, &tap) || (watch && !watch->PortsOpened(machine)) ||
      !AppPrepareRecording(recorder, machine, config) || !AppStartMachine(machine))
    return 1;
  SerSaveUarts();  // and programs them from the settings
  std::string error;
  bool started = recorder.Start(&error);
  if (!started) std::fprintf(stderr, "ke-mir: %s\n", error.c_str());  // always an error
  if (tap)
    tell("tap mode: the application's port is " + machine.Device(1) + ", for " + machine.Device(2));
  if (started) tell(AppRecordingLine(recorder, machine));
  PortWatch ports(machine, tell);
  if (started && notes) tell("notes: one a line from " + opt.notes);
  int sig = started ? Wait(quit.fd, counts.fd, recorder, ports, tell, watch, notes.get()) : 0;
  if (started && notes) notes->Finish();  // a note written just before the end goes in too
  // The devices are put back as found by the shutdown; the UARTs' model needs no restore.
  HwInstall(nullptr);
  machine.Shutdown();
  recorder.Stop();
  JnlTotals t = recorder.Totals();
  if (started && config.ToStdout())
    tell("journal ended: " + std::to_string(t.bytes) + " bytes on standard output");
  else if (started)
    tell("journal closed: " + std::to_string(recorder.FilesDone()) + " files complete, " +
         std::to_string(recorder.BytesDone()) + " bytes");
  if (!started) return 1;
  return sig ? 128 + sig : 0;
}
