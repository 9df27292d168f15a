// The terminal layer on a pseudo-terminal: keys typed into it, frames out of it, the
// interrupt fds, the size check and the emergency restore.
#include "platform/term/term.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "kit_fixture.h"
#include "platform/kit/kbd.h"
#include "platform/term/term_frame.h"

extern char** environ;

namespace {

// The frame clock of the tests: time passes for the frame pacing only when a test says so.
uint64_t gFrameClockNs = 0;
uint64_t TestFrameClock(bool) {
  return gFrameClockNs;
}

// The open descriptors of a command started now, as the printer command is started
// (posix_spawnp, standard input and output redirected), in the words of ls -l.
std::string DescriptorsOfACommand() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"),
                  const_cast<char*>("/proc/self/fd"), nullptr};
  pid_t pid = -1;
  int e = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string listing;
  char buf[4096];
  for (ssize_t n; e == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, n);
  close(out[0]);
  if (e == 0) waitpid(pid, nullptr, 0);
  return listing;
}

class TermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    winsize ws{25, 80, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &ws);
    reader_ = std::thread([this] { Drain(); });
    VioInit(80, 25);
    WinInit();
  }
  void TearDown() override {
    TermClose();
    TermSetFrameClock(nullptr);
    stop_ = true;
    reader_.join();
    close(master_);
    close(slave_);
    VioTerminal(80, 25, true);
  }
  void Open(const char* type = "xterm-256color") {
    TermOptions o;
    o.termType = type;
    o.inFd = slave_;
    o.outFd = slave_;
    ASSERT_EQ(TermOpen(&o), 0) << TermError();
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  uint16_t NextKey() {
    KitEvent e;
    KbdWarteTaste(&e);
    return e.key;
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  void ClearOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
  }

  int master_ = -1, slave_ = -1;

 private:
  void Drain() {
    char buf[4096];
    while (!stop_) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buf, n);
    }
  }
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

TEST_F(TermTest, TypedSequencesBecomeKitKeys) {
  Open();
  struct Case {
    const char* bytes;
    uint16_t key;
  } cases[] = {
      {"\033[1;3S", 0x93E},   // Alt-F4
      {"\033[15;3~", 0x93F},  // Alt-F5
      {"\033[1;2S", 0x93E},   // Shift-F4 stands in for Alt-F4
      {"\033OP", 0x13B},     {"\033[21~", 0x144}, {"\033[A", 0x148}, {"\033[1~", 0x147},
      {"\033[4~", 0x14F},    {"\033[Z", 0x30F},   {"\033d", 0x864},  {"\r", 0x11C},
      {"\x7f", 0x10E},       {"\xc3\xa4", 0x84},
  };
  for (const Case& c : cases) {
    Type(c.bytes);
    EXPECT_EQ(NextKey(), c.key) << c.bytes + 1;
  }
  Type("\033");
  EXPECT_EQ(NextKey(), KBD_ESC);
}

// The waits read the terminal only when their poll finds input there: a key typed while the
// program was busy is still taken, by a wait of no time too.
TEST_F(TermTest, WaitsTakeAKeyTypedWhileTheProgramWasBusy) {
  Open();
  KbdWarten(0, -1);
  Type("a");
  for (int i = 0; i < 100; ++i) {
    int queued = 0;
    if (ioctl(slave_, FIONREAD, &queued) == 0 && queued > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(KbdWarten(0, -1));
  EXPECT_EQ(NextKey(), 'a');
  EXPECT_FALSE(KbdWarten(20, -1)) << "nothing typed: the time runs out";
}

TEST_F(TermTest, FramesComeAtMostSixtyTimesASecondAndBeforeAWait) {
  constexpr uint64_t kFrame = 1000000000ull / 60;
  gFrameClockNs = 1000000000ull;
  TermSetFrameClock(TestFrameClock);
  Open();
  TermRender(true);
  unsigned long frames = TermFrames();
  TermRender(true);  // nothing changed: no frame
  EXPECT_EQ(TermFrames(), frames);
  VioZeichen(0, 0, 'x', 0x07);
  TermRender(true);
  EXPECT_EQ(TermFrames(), frames + 1);
  ClearOutput();
  VioTextAttr(5, 3, "Grüße"_cp, 0x1E);
  gFrameClockNs += kFrame - 1;
  TermRender(false);
  EXPECT_EQ(TermFrames(), frames + 1) << "a second frame within 1/60 s";
  gFrameClockNs += 1;
  KbdWarten(100, -1);  // the idle wait sends the pending frame when it is due
  EXPECT_EQ(TermFrames(), frames + 2);
  for (int i = 0; i < 100 && Output().find("Grüße") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Output().find("Grüße"), std::string::npos);

  // The main loop's poll keeps to the same pace; a forced frame goes out at once.
  VioZeichen(1, 0, 'y', 0x07);
  KitEvent e;
  gFrameClockNs += kFrame - 1;
  KbdEreignis(&e);
  EXPECT_EQ(TermFrames(), frames + 2) << "a poll's frame within 1/60 s";
  gFrameClockNs += 1;
  KbdEreignis(&e);
  EXPECT_EQ(TermFrames(), frames + 3);
  VioZeichen(2, 0, 'z', 0x07);
  TermRender(true);
  EXPECT_EQ(TermFrames(), frames + 4) << "forced";
}

// Drawing a program holds back is done by the kit's hook just before a frame is sent, and only
// then; a screen marked meanwhile counts as changed, so the idle wait sends its frame.
TEST_F(TermTest, HeldDrawingGoesIntoTheNextFrame) {
  static int drawn;
  static bool held;  // the text is held back only from the marked frame on
  drawn = 0;
  held = false;
  VioVorBild([] {
    ++drawn;
    if (held) VioTextAttr(5, 3, "Nachgeholt", 0x1E);
  });
  Open();
  TermRender(true);
  unsigned long frames = TermFrames();
  drawn = 0;
  TermRender(true);  // nothing changed: no frame, nothing drawn
  EXPECT_EQ(drawn, 0);
  ClearOutput();
  held = true;
  VioVormerken();
  KbdWarten(100, -1);
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(TermFrames(), frames + 1);
  for (int i = 0; i < 100 && Output().find("Nachgeholt") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Output().find("Nachgeholt"), std::string::npos);
  VioVorBild(nullptr);
}

TEST_F(TermTest, InterruptFdEndsTheIdleWaitAndUnwindsModalWaitsWithEsc) {
  Open();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  TermSetInterruptFds(&p[0], 1);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_FALSE(KbdWarten(5000, -1));
  EXPECT_EQ(NextKey(), KBD_ESC);
  EXPECT_EQ(KbdLesen(), 27);
  TermSetInterruptFds(nullptr, 0);
  close(p[0]);
  close(p[1]);
}

// The main loop's wake-up fd ends an idle wait, and only a wait that is given it: a modal wait
// meanwhile, or a wait given another fd, sleeps its time out although the fd stays readable.
TEST_F(TermTest, TheExtraFdEndsOnlyTheWaitsItIsGivenTo) {
  Open();
  int wake = eventfd(1, EFD_CLOEXEC), other = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  ASSERT_GE(other, 0);
  struct Step {
    const char* wait;
    bool (*run)(int wake, int other);
    bool ends;  // at once, not when its time is up
  };
  const Step kSteps[] = {
      {"idle, given the readable fd", [](int w, int) { return KbdWarten(5000, w); }, true},
      {"modal", [](int, int) { return KbdGetSource()->WaitModal(60); }, false},
      {"idle again", [](int w, int) { return KbdWarten(5000, w); }, true},
      {"idle, given another fd", [](int, int o) { return KbdWarten(60, o); }, false},
      {"idle, given it once more", [](int w, int) { return KbdWarten(5000, w); }, true},
  };
  for (const Step& step : kSteps) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(step.run(wake, other)) << step.wait << ": no key";
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (step.ends)
      EXPECT_LT(ms, 2000) << step.wait;
    else
      EXPECT_GE(ms, 50) << step.wait;
  }
  close(wake);
  close(other);
}

TEST_F(TermTest, SmallTerminalShowsTheMessageUntilItGrows) {
  winsize small{20, 70, 0, 0};
  ioctl(slave_, TIOCSWINSZ, &small);
  Open();
  TermRender(true);
  for (int i = 0; i < 100 && Output().find("zu klein") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Output().find("Das Terminal ist zu klein."), std::string::npos);
  int cols, rows;
  VioTerminalLesen(&cols, &rows);
  EXPECT_EQ(cols, 70);
  winsize big{30, 100, 0, 0};
  ioctl(slave_, TIOCSWINSZ, &big);
  kill(getpid(), SIGWINCH);
  KbdWarten(50, -1);
  TermSize(&cols, &rows);
  EXPECT_EQ(cols, 100);
  EXPECT_EQ(rows, 30);
  EXPECT_EQ(VioModusPruefen(VioModusSuchen(80, 30)), 1);
}

TEST_F(TermTest, EmergencyRestorePutsBackTheModeAndLeavesTheAlternateScreen) {
  termios before;
  tcgetattr(slave_, &before);
  Open();
  termios raw;
  tcgetattr(slave_, &raw);
  EXPECT_FALSE(raw.c_lflag & ICANON);
  EXPECT_TRUE(before.c_oflag & OPOST);
  EXPECT_FALSE(raw.c_oflag & OPOST);  // frames go out as they are
  ClearOutput();
  TermEmergencyRestore();
  TermEmergencyRestore();  // once only
  termios after;
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  for (int i = 0; i < 100 && Output().find("\033[?1049l") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Output().find("\033[?1049l"), std::string::npos);  // rmcup
  EXPECT_NE(Output().find("\033[?25h"), std::string::npos);    // cnorm
}

TEST_F(TermTest, CloseRestoresTheModeAndTheKeySource) {
  termios before;
  tcgetattr(slave_, &before);
  Open();
  EXPECT_NE(KbdGetSource(), nullptr);
  TermClose();
  EXPECT_EQ(KbdGetSource(), nullptr);
  termios after;
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_FALSE(TermIsOpen());
}

TEST_F(TermTest, CommandsStartedMeanwhileInheritNoTerminal) {
  // The test's own descriptors of the pseudo-terminal are not handed on either.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  char name[64];
  ASSERT_EQ(ttyname_r(slave_, name, sizeof name), 0);
  Open();
  std::string fds = DescriptorsOfACommand();
  ASSERT_NE(fds.find("-> /dev/null"), std::string::npos) << "no listing: " << fds;
  EXPECT_EQ(fds.find(std::string("-> ") + name + "\n"), std::string::npos) << fds;
}

TEST_F(TermTest, OpeningSomethingThatIsNoTerminalFailsWithAMessage) {
  int fd = open("/dev/null", O_RDWR);
  TermOptions o;
  o.inFd = fd;
  o.outFd = fd;
  EXPECT_EQ(TermOpen(&o), ENOTTY);
  EXPECT_NE(std::string(TermError()), "");
  EXPECT_FALSE(TermIsOpen());
  close(fd);
}

}  // namespace
