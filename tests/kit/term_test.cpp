// The terminal layer on a pseudo-terminal: keys typed into it, frames out of it, the
// interrupt fds, the size check and the emergency restore.
#include "platform/term/term.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "kit_fixture.h"
#include "platform/kit/kbd.h"

namespace {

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

TEST_F(TermTest, FramesComeAtMostSixtyTimesASecondAndBeforeAWait) {
  Open();
  TermRender(true);
  unsigned long frames = TermFrames();
  TermRender(true);  // nothing changed: no frame
  EXPECT_EQ(TermFrames(), frames);
  VioZeichen(0, 0, 'x', 0x07);
  TermRender(true);
  auto framed = std::chrono::steady_clock::now();
  EXPECT_EQ(TermFrames(), frames + 1);
  ClearOutput();
  VioTextAttr(5, 3, "Grüße"_cp, 0x1E);
  TermRender(false);
  if (std::chrono::steady_clock::now() - framed < std::chrono::milliseconds(15)) {
    EXPECT_EQ(TermFrames(), frames + 1) << "a second frame within 1/60 s";
  }
  KbdWarten(100, -1);  // the idle wait sends the pending frame when it is due
  EXPECT_EQ(TermFrames(), frames + 2);
  for (int i = 0; i < 100 && Output().find("Grüße") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Output().find("Grüße"), std::string::npos);
}

// Drawing a program holds back is done by the kit's hook just before a frame is sent, and only
// then; a screen marked meanwhile counts as changed, so the idle wait sends its frame.
TEST_F(TermTest, HeldDrawingGoesIntoTheNextFrame) {
  static int drawn;
  drawn = 0;
  VioVorBild([] {
    ++drawn;
    VioTextAttr(5, 3, "Nachgeholt", 0x1E);
  });
  Open();
  TermRender(true);
  unsigned long frames = TermFrames();
  drawn = 0;
  TermRender(true);  // nothing changed: no frame, nothing drawn
  EXPECT_EQ(drawn, 0);
  ClearOutput();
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
  ClearOutput();
  TermEmergencyRestore();
  TermEmergencyRestore();  // once only
  termios after;
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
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
  EXPECT_FALSE(TermIsOpen());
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
