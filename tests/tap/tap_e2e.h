// The monitor in tap mode in tmux: a pseudo-terminal pair as the device (the test holds its
// master), the application's link in a directory of the run's own, which also holds the
// settings file. Under a shell that prints how the monitor ended.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {

// Opens a path as a serial application does: read-write, raw, the given rate.
inline int OpenApplication(const std::string& path, speed_t speed = B0) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || speed == B0) return fd;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Reads n bytes, or what came within the time.
inline std::string ReadBytes(int fd, size_t n, int timeoutMs = 5000) {
  std::string got;
  char buf[65536];
  uint64_t end = MonoNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
  while (got.size() < n && MonoNs() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class TapMonitor {
 public:
  PtyPair device;
  std::string dir, link, devicePath;
  std::unique_ptr<TmuxSession> tmux;

  // path: what the monitor opens ("" for the device's slave itself). Waits for the start box
  // unless told not to. (The exit code comes on a line of its own: after SIGHUP the monitor
  // leaves the terminal as it was, raw, the cursor where it was.)
  bool Start(const std::string& userSettings = "Baudrate=8\r\n", const std::string& path = "",
             bool waitBox = true, const std::vector<std::string>& more = {}) {
    if (device.master < 0 && !device.Open()) return false;
    dir = MakeTempDir("ke-mir-tap");
    if (dir.empty()) return false;
    link = dir + "/port";
    devicePath = path.empty() ? device.slaveName : path;
    std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\n" << userSettings;
    tmux = std::make_unique<TmuxSession>(80, 25);
    std::vector<std::string> command = {
        "sh",     "-c",    "ulimit -c 0; \"$0\" \"$@\"; printf '\\r\\nEXIT=%s\\r\\n' $?; sleep 60",
        Binary(), "--tap", devicePath,
        "--link", link};
    command.insert(command.end(), more.begin(), more.end());
    for (const std::string& m : more) extra_ += " " + m;
    if (!tmux->Start(command, {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}))
      return false;
    return !waitBox || tmux->WaitFor("Tap-Modus", 10000);
  }
  // The program: this build's, or KE_MIR_BINARY (the benchmark beside another build).
  static const char* Binary() {
    const char* bin = std::getenv("KE_MIR_BINARY");
    return bin && *bin ? bin : KE_MIR_BIN;
  }
  // Takes the start box away.
  bool Dismiss() {
    tmux->SendKeys({"Enter"});
    return tmux->WaitFor("Tap-Modus", 5000, false);
  }
  std::string Row(int row) const { return tmux->Lines()[static_cast<size_t>(row)]; }
  std::string AlarmField() const {
    std::string row = Row(24), out;
    int col = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++col;
      if (col - 1 >= 59 && col - 1 <= 63) out.push_back(row[i]);
    }
    return out;
  }
  pid_t Pid() const {
    return std::atoi(RunCapture({"pgrep", "-n", "-f",
                                 "^" + std::string(Binary()) + " --tap " + devicePath + " --link " +
                                     link + extra_ + "$"})
                         .c_str());
  }
  bool Save(const std::string& listing) { return SaveAs(*tmux, listing); }

  bool WaitExit(int timeoutMs = 20000) const { return tmux->WaitFor("EXIT=", timeoutMs); }
  bool End() {
    tmux->SendKeys({"M-F4"});
    return WaitExit();
  }
  ~TapMonitor() {
    if (tmux && tmux->Capture().find("EXIT=") == std::string::npos) {
      pid_t pid = Pid();
      if (pid > 0) kill(pid, SIGTERM);
      WaitExit(5000);
    }
    tmux.reset();
    if (!dir.empty()) RunCapture({"rm", "-rf", dir});
  }

 private:
  std::string extra_;  // the arguments after --link, as pgrep sees them
};

}  // namespace e2e
