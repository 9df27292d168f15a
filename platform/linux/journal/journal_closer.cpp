#include "platform/linux/journal/journal_closer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/linux/journal/journal_ring.h"
#include "platform/linux/machine/thread_start.h"
#include "platform/linux/system/printer_pipe.h"
#include "platform/linux/system/sys_error.h"

extern char** environ;

namespace {

constexpr auto kReapEvery = std::chrono::milliseconds(200);

// The child starts with no signal blocked and every disposition the program changed back
// at its default.
void ChildSignals(posix_spawnattr_t* attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig :
       {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status unknown";
}

}  // namespace

JnlCloser::~JnlCloser() {
  Stop(0);
}

int JnlCloser::Start(LnxThreadStarter& starter) {
  return starter.Start(&thread_, "ke-journal-fin", [this] { Loop(); });
}

void JnlCloser::Finish(JnlClosing file) {
  {
    std::lock_guard<std::mutex> g(mu_);
    todo_.push_back(std::move(file));
  }
  cv_.notify_one();
}

void JnlCloser::Stop(int waitMs) {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // Files handed on without a thread (it never started): done here.
  while (!todo_.empty()) {
    CompleteFile(todo_.front());
    todo_.pop_front();
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!children_.empty() && std::chrono::steady_clock::now() < end) {
    Reap();
    if (!children_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

uint64_t JnlCloser::CpuNs() {
  return LnxThreadCpuNs(thread_);
}

uint64_t JnlCloser::Files() const {
  std::lock_guard<std::mutex> g(mu_);
  return files_;
}

uint64_t JnlCloser::Bytes() const {
  std::lock_guard<std::mutex> g(mu_);
  return bytes_;
}

void JnlCloser::Loop() {
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    cv_.wait_for(g, kReapEvery, [this] { return stop_ || !todo_.empty(); });
    while (!todo_.empty()) {
      JnlClosing file = std::move(todo_.front());
      todo_.pop_front();
      g.unlock();
      CompleteFile(file);
      g.lock();
    }
    g.unlock();
    Reap();
    g.lock();
    if (stop_ && todo_.empty()) return;
  }
}

void JnlCloser::CompleteFile(JnlClosing& file) {
  if (file.fd >= 0 && !SyncAndRename(file)) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++files_;
    bytes_ += file.bytes;
  }
  Thin();
  if (!command_.empty()) RunCommand(dir_.PathOf(file.final));
}

// The fd is closed last: its lock keeps any other monitor's repair away until the file has
// its name.
bool JnlCloser::SyncAndRename(JnlClosing& file) {
  int fd = file.fd;
  file.fd = -1;
  std::string part = dir_.PathOf(file.part);
  if (fsync(fd) != 0) tell_("cannot sync " + part + ": " + LnxErrorText(errno));
  int e = dir_.Rename(file.part, file.final);
  if (e) {
    struct stat st;
    if (e == ENOENT && fstat(fd, &st) == 0)
      tell_("cannot rename " + part + " to " + file.final + ": someone else has " +
            (st.st_nlink == 0 ? "removed" : "renamed") + " it; it is not counted as complete");
    else
      tell_("cannot rename " + part + " to " + file.final + ": " + LnxErrorText(e) +
            "; it keeps its name");
  } else if (int s = dir_.Sync()) {
    tell_("cannot sync " + dir_.Path() + " after renaming " + file.final + ": " + LnxErrorText(s));
  }
  if (close(fd) != 0)
    tell_("cannot close " + dir_.PathOf(e ? file.part : file.final) + ": " + LnxErrorText(errno));
  return e == 0;
}

void JnlCloser::Thin() {
  if (keep_ == 0) return;
  for (const std::string& name : JnlRingExcess(dir_.Names(), keep_))
    if (int e = dir_.Remove(name))
      tell_("cannot remove " + dir_.PathOf(name) + ": " + LnxErrorText(e));
}

void JnlCloser::RunCommand(const std::string& path) {
  std::vector<std::string> words = PrnSplitCommand(command_.c_str());
  words.push_back(path);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (quiet_) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ChildSignals(&attr);
  pid_t pid = -1;
  int e = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    tell_("cannot start " + words[0] + " for " + path + ": " + LnxErrorText(e));
    return;
  }
  children_.push_back(pid);
}

void JnlCloser::Reap() {
  for (size_t i = 0; i < children_.size();) {
    int status = 0;
    pid_t got = waitpid(children_[i], &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    if (got > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      tell_(command_ + " ended with " + StatusText(status));
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
