// End-to-end harness: a program in a detached tmux session of a fixed size on a private
// socket (tmux -L, no configuration file), keys sent with send-keys, the pane read with
// capture-pane, and pseudo-terminal pairs that stand in for serial ports.
//
//   if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
//   TmuxSession tmux(80, 25);
//   ASSERT_TRUE(tmux.Start({KE_MIR_BIN, "--com1", pty.slaveName}));
//   ASSERT_TRUE(tmux.WaitFor("Datei"));
//   tmux.SendKeys({"F10", "Enter"});
//   std::string screen = tmux.Capture();
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// Runs a program (no shell) and gives its standard output; exit status in *status.
inline std::string RunCapture(const std::vector<std::string>& args, int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = st;
  return text;
}

// Character column (UTF-8 aware) at which text starts in a captured line, -1 when absent.
inline int Column(const std::string& line, const std::string& text) {
  auto at = line.find(text);
  if (at == std::string::npos) return -1;
  int col = 0;
  for (size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

class TmuxSession {
 public:
  static bool Available() {
    int st = 0;
    RunCapture({"tmux", "-V"}, &st);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  // terminal: the TERM tmux gives the program (tmux's default-terminal).
  explicit TmuxSession(int cols = 80, int rows = 25, std::string terminal = "tmux-256color")
      : cols_(cols), rows_(rows), terminal_(std::move(terminal)) {
    static std::atomic<int> counter{0};
    socket_ = "ke-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  ~TmuxSession() { Tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the program (argv, no shell) in the session; env: extra VAR=value settings.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = {"tmux",
                                  "-L",
                                  socket_,
                                  "-f",
                                  "/dev/null",
                                  "start-server",
                                  ";",
                                  "set-option",
                                  "-g",
                                  "default-terminal",
                                  terminal_,
                                  ";",
                                  "set-option",
                                  "-g",
                                  "remain-on-exit",
                                  "on",
                                  ";",
                                  "set-option",
                                  "-g",
                                  "escape-time",
                                  "0",
                                  ";",
                                  "new-session",
                                  "-d",
                                  "-s",
                                  "e2e",
                                  "-x",
                                  std::to_string(cols_),
                                  "-y",
                                  std::to_string(rows_)};
    for (const auto& e : env) {
      a.push_back("-e");
      a.push_back(e);
    }
    a.insert(a.end(), argv.begin(), argv.end());
    int st = 0;
    RunCapture(a, &st);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  // Keys by tmux name: "F10", "M-d" (Alt), "S-F4", "Enter", "Escape", "BTab", "PPage", "a".
  void SendKeys(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) Tmux({"send-keys", "-t", "e2e", k});
  }
  // UTF-8 text typed literally.
  void SendText(const std::string& text) { Tmux({"send-keys", "-t", "e2e", "-l", text}); }

  // The visible pane, one line per row (UTF-8); attributes as SGR sequences with escapes.
  std::string Capture(bool escapes = false) const {
    std::vector<std::string> a = {"capture-pane", "-p", "-t", "e2e"};
    if (escapes) a.insert(a.begin() + 2, "-e");
    return Tmux(a);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Capture(), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
    lines.resize(rows_);
    return lines;
  }

  // Asks pred every 20 ms until it holds or the time is up.
  template <class Pred>
  static bool Until(Pred pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits until the pane shows text (or, with present = false, no longer shows it).
  bool WaitFor(const std::string& text, int timeout_ms = 5000, bool present = true) const {
    return Until([&] { return (Capture().find(text) != std::string::npos) == present; },
                 timeout_ms);
  }

  // A pane variable, for example "pane_dead", "alternate_on", "pane_dead_status". (What a
  // program prints just before it ends may not reach a dead pane: run it under "sh -c" with
  // a command after it where that output matters.)
  std::string Format(const std::string& var) const {
    std::string s = Tmux({"display-message", "-p", "-t", "e2e", "#{" + var + "}"});
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // Waits until a pane variable has a value: tmux may mark a pane dead before it has taken
  // the program's last output (leaving the alternate screen, say).
  bool WaitFormat(const std::string& var, const std::string& value, int timeout_ms = 3000) const {
    return Until([&] { return Format(var) == value; }, timeout_ms);
  }
  // Dead, and tmux has recorded how the program ended (pane_dead_status or _signal).
  bool Dead() const {
    return Format("pane_dead") == "1" &&
           !(Format("pane_dead_status") + Format("pane_dead_signal")).empty();
  }
  // tmux now and then marks a pane dead (its pty closed) but leaves the program a zombie
  // without recording its status, as if the SIGCHLD had not come: after a while it is sent
  // one more, so that the server reaps it.
  bool WaitDead(int timeout_ms = 5000) const {
    auto nudgeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool nudged = false;
    return Until(
        [&] {
          if (Dead()) return true;
          if (!nudged && std::chrono::steady_clock::now() > nudgeAt && Format("pane_dead") == "1") {
            int server = std::atoi(Format("pid").c_str());
            if (server > 0) kill(server, SIGCHLD);
            nudged = true;
          }
          return false;
        },
        timeout_ms);
  }
  int Pid() const { return std::atoi(Format("pane_pid").c_str()); }

  void Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    Tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return RunCapture(args);
  }

 private:
  int cols_, rows_;
  std::string terminal_;
  std::string socket_;
};

// A pseudo-terminal pair standing in for a serial port: the program opens slaveName, the
// test writes the line's bytes into master. The slave is set raw, and one slave fd stays open
// so that the master never sees a hang-up between the program's opens.
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string slaveName;

  bool Open() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    slaveName = name;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    return true;
  }
  bool Write(const std::string& bytes) const {
    return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  ~PtyPair() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

}  // namespace e2e
