// The real binary without a screen: started with no terminal (a session of its own, stdin
// from /dev/null), its standard error in a file the test reads as it goes, its standard
// output in a file or a pipe; pseudo-terminals as its ports; a directory of the test's own
// for the settings file and the journal; tshark to read the files as Wireshark does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_session.h"
#include "writer_fixture.h"

// A child of the test: a session of its own, standard input (and output, unless stdoutFd is
// given) on /dev/null, standard error into errPath; settingsDir (when given) its settings
// directory; fsizeLimit its RLIMIT_FSIZE. Its pid, or -1.
inline pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& errPath,
                        int stdoutFd = -1, rlim_t fsizeLimit = RLIM_INFINITY,
                        const std::string& settingsDir = "") {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();  // no controlling terminal
  int null = open("/dev/null", O_RDWR);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  dup2(null, STDIN_FILENO);
  dup2(stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (fsizeLimit != RLIM_INFINITY) {
    rlimit r{fsizeLimit, fsizeLimit};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  if (!settingsDir.empty()) {
    setenv("KE_MIR", settingsDir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", settingsDir.c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// The program started by the test.
class Headless {
 public:
  ~Headless() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // stdoutFd: where its standard output goes (-1: /dev/null); fsizeLimit: RLIMIT_FSIZE.
  bool Start(const std::vector<std::string>& args, const std::string& dir, int stdoutFd = -1,
             rlim_t fsizeLimit = RLIM_INFINITY) {
    static int runs = 0;
    errPath_ = dir + "/stderr-" + std::to_string(++runs) + ".txt";
    std::vector<std::string> argv{KE_MIR_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = SpawnChild(argv, errPath_, stdoutFd, fsizeLimit, dir);
    return pid_ > 0;
  }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) const { kill(pid_, sig); }
  // The exit status (as waitpid gives it), or -1 when it runs past the time.
  int Wait(int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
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
  bool WaitStderr(const std::string& text, int timeoutMs = 10000) const {
    return TestUntil([&] { return Stderr().find(text) != std::string::npos; }, timeoutMs);
  }

 private:
  pid_t pid_ = -1;
  std::string errPath_;
};

struct Shell {
  int code = -1;
  std::string out, err;
};

// A command of the test's own (no shell), its output and errors; tshark's note that it runs
// as root is no error.
inline Shell Command(const std::vector<std::string>& args) {
  int out[2], err[2];
  Shell s;
  if (pipe(out) != 0 || pipe(err) != 0) return s;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char buf[65536];
  for (int open = 2; open > 0;) {
    poll(fds, 2, -1);
    for (pollfd& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n > 0) {
        (f.fd == out[0] ? s.out : s.err).append(buf, static_cast<size_t>(n));
      } else {
        close(f.fd);
        f.fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string kept;
  std::istringstream lines(s.err);
  for (std::string l; std::getline(lines, l);)
    if (l.find("This could be dangerous") == std::string::npos) kept += l + "\n";
  s.err = kept;
  return s;
}

inline bool HaveTshark() {
  return Command({"sh", "-c", "command -v tshark"}).code == 0;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline std::vector<std::string> Split(const std::string& line, char sep = '\t') {
  std::vector<std::string> parts;
  std::string p;
  std::istringstream in(line);
  while (std::getline(in, p, sep)) parts.push_back(p);
  if (!line.empty() && line.back() == sep) parts.emplace_back();
  return parts;
}

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

class HeadlessTest : public ::testing::Test {
 protected:
  std::string dir, rec;
  e2e::PtyPair com1, com2;
  Headless monitor;

  void SetUp() override {
    dir = TestTempDir("kemir_headless");
    ASSERT_FALSE(dir.empty());
    rec = dir + "/rec";
    ASSERT_TRUE(com1.Open());
    ASSERT_TRUE(com2.Open());
    Settings("Baudrate=8\r\n");  // 115200 Bd
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Settings(const std::string& user) {
    std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\n" << user;
  }
  bool StartOnPorts(std::vector<std::string> args, int stdoutFd = -1,
                    rlim_t fsize = RLIM_INFINITY) {
    args.insert(args.begin(), {"--com1", com1.slaveName, "--com2", com2.slaveName, "--no-screen"});
    return monitor.Start(args, dir, stdoutFd, fsize) && monitor.WaitStderr("recording ");
  }
  // The journal's files in name order (not the directory's lock).
  std::vector<std::string> Files(const std::string& in = "") const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(in.empty() ? rec : in))
      if (e.path().filename() != JNL_LOCK_NAME) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Each port's bytes as tshark reads them from the files, in order.
  std::string PortBytes(const std::vector<std::string>& files, int com) const {
    std::string bytes;
    for (const std::string& f : files) {
      Shell s = Command({"tshark", "-r", f, "-T", "fields", "-e", "frame.interface_id", "-e",
                         "rtacser.eventtype", "-e", "data.data"});
      for (const std::string& line : Lines(s.out)) {
        std::vector<std::string> p = Split(line);
        if (p.size() == 3 && p[0] == std::to_string(com - 1) && (p[1] == "0x02" || p[1] == "0x01"))
          bytes += FromHex(p[2]);
      }
    }
    return bytes;
  }
};
