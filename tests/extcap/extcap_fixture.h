// What the extcap's end-to-end tests share: programs of the test's own beside it, the
// monitors a test started (found by their settings directory), a port's termios.
#pragma once

#include <fcntl.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/run_fixture.h"

// A program of the test's own, running beside it; its output in files.
class Program {
 public:
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Start(const std::vector<std::string>& args, const std::string& dir) {
    static int runs = 0;
    errPath_ = dir + "/program-stderr-" + std::to_string(++runs) + ".txt";
    pid_ = SpawnChild(args, errPath_);
    return pid_ > 0;
  }
  void Signal(int sig) const { kill(pid_, sig); }
  // The exit code, or -1 when it runs past the time.
  int Wait(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Stderr() const {
    std::ifstream in(errPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::string errPath_;
};

// The monitors of this test: those whose environment names its settings directory.
inline std::vector<pid_t> Monitors(const std::string& dir) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(e.path() / "exe", ec).string();
    if (exe == KE_MIR_BIN && all.find("KE_MIR=" + dir + '\0') != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A port's termios as a test compares it: the monitor must put it back as it found it.
inline std::string Termios(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " +
         std::to_string(t.c_cflag) + " " + std::to_string(t.c_lflag) + " " +
         std::to_string(cfgetispeed(&t));
}
