#include "platform/linux/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace {

void (*gRestore)() = nullptr;
volatile sig_atomic_t gCrashing = 0;
alignas(16) char gAltStack[64 * 1024];

void OnCrash(int sig) {
  if (!gCrashing) {
    gCrashing = 1;
    if (gRestore) gRestore();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int SigOpenQuitFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  // A printer command that dies must not kill the monitor; writes report EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int SigTakeQuit(int fd) {
  if (fd < 0) return 0;
  signalfd_siginfo info;
  ssize_t n = read(fd, &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

bool SigQuitPending(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void SigInstallCrashHandler(void (*restore)()) {
  gRestore = restore;
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnCrash;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}
