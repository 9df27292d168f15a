#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/machine_start.h"
#include "app/recording.h"
#include "capture/uart.h"
#include "platform/hw.h"
#include "platform/linux/system/owned_fd.h"
#include "platform/linux/system/signals.h"

namespace {

constexpr int kLookEveryMs = 250;

void Tell(const std::string& text) {
  std::fprintf(stderr, "ke-mir: %s\n", text.c_str());
}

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
  explicit PortWatch(const LinuxMachine& m) : m_(m) {}
  void Look() {
    uint32_t changes = m_.StatusChanges();
    if (looked_ && changes == changes_) return;
    looked_ = true;
    changes_ = changes;
    for (int com = 1; com <= 2; ++com) {
      LinuxPortStatus s = m_.PortStatus(com);
      bool open = s.state == LinuxPortState::Open;
      std::string port = "COM" + std::to_string(com) + ": ";
      if (!open && shownOpen_[com - 1] && !s.message.empty()) Tell(port + s.message);
      if (open && !shownOpen_[com - 1]) Tell(port + s.device + " open again");
      if (open || !s.message.empty()) shownOpen_[com - 1] = open;
      if (open && !s.timingNote.empty() && s.timingNote != timingShown_[com - 1]) {
        timingShown_[com - 1] = s.timingNote;
        char ms[16];
        std::snprintf(ms, sizeof ms, "%.0f", static_cast<double>(s.accuracyNs) / 1e6);
        Tell(port + s.device + ": times only to " + ms + " ms (" + s.timingNote + ")");
      }
    }
  }

 private:
  const LinuxMachine& m_;
  bool looked_ = false;
  uint32_t changes_ = 0;
  bool shownOpen_[2] = {true, true};
  std::string timingShown_[2];
};

// Until a termination signal (its number) or the journal's stream ends (SIGPIPE).
int Wait(int quitFd, int countsFd, const JnlRecorder& recorder, PortWatch& ports) {
  for (;;) {
    ports.Look();
    if (recorder.Totals().ended) return SIGPIPE;
    pollfd fds[2] = {{quitFd, POLLIN, 0}, {countsFd, POLLIN, 0}};
    poll(fds, countsFd >= 0 ? 2 : 1, kLookEveryMs);
    if (int sig = SigTakeQuit(quitFd)) return sig;
    if (countsFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(countsFd, &info, sizeof info) > 0)
        std::fputs(AppCountsText(recorder).c_str(), stderr);
    }
  }
}

}  // namespace

int AppRunHeadless(const AppOptions& opt, const CfgStartup& startup, const JnlConfig& config) {
  LnxOwnedFd quit(AppInstallSignals());
  if (quit.fd < 0) return 1;
  LnxOwnedFd counts(OpenCountsFd());
  CfgLoad();             // the interface settings: the line the UARTs and the devices get
  JnlRecorder recorder;  // outlives the machine, whose delivery feeds it
  LinuxMachine machine;
  bool tap = false;
  if (!AppOpenPorts(machine, opt, startup, &tap) ||
      !AppPrepareRecording(recorder, machine, config) || !AppStartMachine(machine))
    return 1;
  SerSaveUarts();  // and programs them from the settings
  std::string error;
  bool started = recorder.Start(&error);
  if (!started) Tell(error);
  if (tap)
    Tell("tap mode: the application's port is " + machine.Device(1) + ", for " + machine.Device(2));
  if (started) Tell(AppRecordingLine(recorder, machine));
  PortWatch ports(machine);
  int sig = started ? Wait(quit.fd, counts.fd, recorder, ports) : 0;
  // The devices are put back as found by the shutdown; the UARTs' model needs no restore.
  HwInstall(nullptr);
  machine.Shutdown();
  recorder.Stop();
  JnlTotals t = recorder.Totals();
  if (started && config.ToStdout())
    Tell("journal ended: " + std::to_string(t.bytes) + " bytes on standard output");
  else if (started)
    Tell("journal closed: " + std::to_string(recorder.FilesDone()) + " files complete, " +
         std::to_string(recorder.BytesDone()) + " bytes");
  if (!started) return 1;
  return sig ? 128 + sig : 0;
}
