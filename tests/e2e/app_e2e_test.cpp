// The monitor as a user sees it: the real binary in tmux, two pseudo-terminals as COM1 and
// COM2, a settings directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tmux_session.h"

namespace {

using e2e::PtyPair;
using e2e::TmuxSession;

class MonitorTest : public ::testing::Test {
 protected:
  PtyPair com1, com2;
  std::string dir;
  std::unique_ptr<TmuxSession> tmux;

  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(com1.Open());
    ASSERT_TRUE(com2.Open());
    char tmpl[] = "/tmp/ke-mir-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // A test that failed half-way leaves the monitor running: end it and wait, so that its
    // exit handler writes the settings into this test's directory and nowhere else.
    if (tmux && tmux->Capture().find("EXIT=") == std::string::npos) {
      std::string shell = std::to_string(tmux->Pid());
      std::string pid = e2e::RunCapture({"pgrep", "-P", shell});
      if (!pid.empty()) {
        int monitor = std::atoi(pid.c_str());
        kill(monitor, SIGTERM);
        for (int i = 0; i < 500 && kill(monitor, 0) == 0; ++i) usleep(20000);
      }
    }
    tmux.reset();
    if (!dir.empty()) e2e::RunCapture({"rm", "-rf", dir});
  }

  // Starts the monitor; extra settings lines go into section "User" of a fresh file. The
  // file always exists, so the lookup stops in this test's directory.
  void Start(const std::string& userSettings = "") {
    {
      std::ofstream ini(dir + "/KE-MIR.INI", std::ios::binary);
      ini << "[User]\r\n" << userSettings;
    }
    tmux = std::make_unique<TmuxSession>(80, 25);
    // Under a shell that prints the exit code afterwards: the pane then says how the monitor
    // ended even when tmux is slow to notice a dead pane.
    ASSERT_TRUE(tmux->Start({"sh", "-c", "\"$0\" \"$@\"; echo \"EXIT=$?\"; sleep 60", KE_MIR_BIN,
                             "--com1", com1.slaveName, "--com2", com2.slaveName},
                            {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}));
    ASSERT_TRUE(tmux->WaitFor("KB Speicher")) << tmux->Capture();
  }
  std::string Row(int row) { return tmux->Lines()[row]; }
  // Waits until the status line's "Stop" indicator shows stop mode on (white on blue,
  // palette 0's active colour) or off.
  bool WaitStopIndicator(bool on) {
    const std::string active = "\x1b[97m\x1b[44mStop";
    for (int waited = 0; waited < 5000; waited += 20) {
      if ((tmux->Capture(true).find(active) != std::string::npos) == on) return true;
      usleep(20000);
    }
    return false;
  }
  // Waits until a row begins with text.
  bool WaitRow(int row, const std::string& text, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (Row(row).rfind(text, 0) == 0) return true;
      usleep(20000);
    }
    return false;
  }
  std::string Settings() {
    std::ifstream ini(dir + "/KE-MIR.INI", std::ios::binary);
    std::stringstream s;
    s << ini.rdbuf();
    return s.str();
  }
  void End() {
    tmux->SendKeys({"M-F4"});
    // The exit writes the settings (and waits for the disk once): allow for a busy machine.
    ASSERT_TRUE(tmux->WaitFor("EXIT=", 20000)) << tmux->Capture();
    EXPECT_NE(tmux->Capture().find("EXIT=0"), std::string::npos) << tmux->Capture();
  }
};

TEST_F(MonitorTest, StartScreenAndStreamOfBothPorts) {
  Start();
  EXPECT_EQ(e2e::Column(Row(24), "127 KB Speicher"), 64);
  EXPECT_NE(Row(24).find(" [ALT] oder [F10] = Menü              horizontal  Hex  Stop"),
            std::string::npos);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(Row(row).find_first_not_of(' '), std::string::npos);

  com1.Write("\x41\x0D\x0A");
  ASSERT_TRUE(tmux->WaitFor("<LF >")) << tmux->Capture();
  com2.Write("\x06");
  ASSERT_TRUE(tmux->WaitFor("<ACK>"));
  EXPECT_EQ(Row(2).substr(0, 23), "COM 1:    41 <CR ><LF >");
  EXPECT_EQ(Row(3).substr(0, 15), "COM 2:    <ACK>");
  End();
}

TEST_F(MonitorTest, VerticalListBrowsesAndFollows) {
  Start();
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(0x30 + i % 10));
  com1.Write(bytes);
  com2.Write("\x06");
  tmux->SendKeys({"F4"});
  ASSERT_TRUE(tmux->WaitFor("ZEIT EINHEIT"));
  EXPECT_EQ(Row(1).substr(0, 6), "Byte #");
  ASSERT_TRUE(WaitRow(23, " 21 ")) << tmux->Capture();
  EXPECT_TRUE(WaitRow(2, " 0 "));
  EXPECT_NE(Row(2).find("30 "), std::string::npos);
  EXPECT_NE(Row(2).find("1 ms"), std::string::npos);
  tmux->SendKeys({"End"});
  ASSERT_TRUE(WaitRow(23, " 60 ")) << tmux->Capture();
  EXPECT_NE(Row(23).find("<ACK>"), std::string::npos);
  EXPECT_EQ(Row(23).substr(26, 5), "  2  ");  // COM2
  const struct {
    const char* key;
    const char* first;
  } steps[] = {{"Home", " 0 "},  {"Down", " 1 "}, {"Down", " 2 "}, {"NPage", " 24 "},
               {"PPage", " 2 "}, {"Up", " 1 "},   {"Up", " 0 "},   {"Up", " 0 "}};
  for (auto step : steps) {
    tmux->SendKeys({step.key});
    EXPECT_TRUE(WaitRow(2, step.first)) << step.key << "\n" << tmux->Capture();
  }
  // Follow mode: new events come in at the bottom.
  tmux->SendKeys({"F5"});
  com1.Write("\x41");
  ASSERT_TRUE(WaitRow(3, " 61 ")) << tmux->Capture();  // the first follow line after a clear
  End();
}

TEST_F(MonitorTest, AsciiStopClearScreenAndBuffer) {
  Start();
  tmux->SendKeys({"F6"});
  com1.Write("A B");
  ASSERT_TRUE(tmux->WaitFor("COM 1:    ASB")) << tmux->Capture();
  tmux->SendKeys({"F7"});
  ASSERT_TRUE(WaitStopIndicator(true)) << tmux->Capture(true);
  com1.Write("XYZ");  // stop mode: nothing is recorded
  // Characters are taken in the order they came: once a later one shows, XYZ would too.
  tmux->SendKeys({"F7"});
  ASSERT_TRUE(WaitStopIndicator(false));
  com1.Write("C");
  ASSERT_TRUE(tmux->WaitFor("COM 1:    ASBC")) << tmux->Capture();
  EXPECT_EQ(tmux->Capture().find("XYZ"), std::string::npos);
  tmux->SendKeys({"F8"});
  ASSERT_TRUE(tmux->WaitFor("ASB", 5000, false));
  com1.Write("Q");
  ASSERT_TRUE(tmux->WaitFor("COM 1:    Q"));
  tmux->SendKeys({"F9", "F4"});
  ASSERT_TRUE(tmux->WaitFor("ZEIT EINHEIT"));
  // An emptied store: the next byte is its event 0, and nothing follows it.
  com2.Write("R");
  tmux->SendKeys({"End"});
  ASSERT_TRUE(WaitRow(2, " 0 ")) << tmux->Capture();
  EXPECT_NE(Row(2).find("52 "), std::string::npos) << tmux->Capture();
  EXPECT_EQ(Row(3).find_first_not_of(' '), std::string::npos) << tmux->Capture();
  End();
}

TEST_F(MonitorTest, MenuBarAndExitRestoreLineSettingsAndWriteTheSettings) {
  termios before{};
  tcgetattr(com1.slave, &before);
  Start("Baudrate=6\r\n");
  termios during{};
  tcgetattr(com1.slave, &during);
  EXPECT_EQ(cfgetispeed(&during), B19200);
  tmux->SendKeys({"F10", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Speichern      F2"));
  EXPECT_NE(tmux->Capture().find("Ende       ALT-F4"), std::string::npos);
  EXPECT_NE(Row(24).find("Speichert die aufgenommene Sequenz"), std::string::npos);
  tmux->SendKeys({"Escape", "Escape"});
  ASSERT_TRUE(tmux->WaitFor("KB Speicher"));
  End();
  termios after{};
  tcgetattr(com1.slave, &after);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  std::string ini = Settings();
  EXPECT_NE(ini.find("Baudrate=6\r\n"), std::string::npos);
  EXPECT_NE(ini.find("VioRows=25\r\n"), std::string::npos);
  EXPECT_NE(ini.find("Stopsequenz="), std::string::npos);
}

TEST_F(MonitorTest, InterfaceDialogChangesTheLineSpeed) {
  Start();
  tmux->SendKeys({"F10", "Right", "Right", "Enter"});  // Option
  ASSERT_TRUE(tmux->WaitFor("Schnittstelle     Alt-F6"));
  tmux->SendKeys({"s"});
  ASSERT_TRUE(tmux->WaitFor("Schnittstellen-Parameter")) << tmux->Capture();
  tmux->SendKeys({"9", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Schnittstellen-Parameter", 5000, false));
  termios t{};
  tcgetattr(com2.slave, &t);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  End();
  EXPECT_NE(Settings().find("Baudrate=5\r\n"), std::string::npos);
}

TEST_F(MonitorTest, StartSequenceStartsTheRecording) {
  Start();
  tmux->SendKeys({"F10", "Right", "Right", "Enter", "t"});
  ASSERT_TRUE(tmux->WaitFor("Triggerung freigegeben")) << tmux->Capture();
  tmux->SendKeys({"Tab"});
  tmux->SendText("GO");
  tmux->SendKeys({"M-t", "Up", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Triggerung freigegeben", 5000, false));
  tmux->SendKeys({"F6"});
  com1.Write("xxxGOyyy");
  ASSERT_TRUE(tmux->WaitFor("COM 1:    GOyyy")) << tmux->Capture();
  EXPECT_EQ(tmux->Capture().find("xxx"), std::string::npos);
  End();
  EXPECT_NE(Settings().find("Startsequenz=47 4F \r\n"), std::string::npos);
}

TEST_F(MonitorTest, HelpWindowAndBaseConverter) {
  Start();
  tmux->SendKeys({"F1"});
  ASSERT_TRUE(tmux->WaitFor("Hilfetext für Ke-Mir")) << tmux->Capture();
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Hilfetext für Ke-Mir", 5000, false));
  tmux->SendKeys({"F10", "Left", "Left", "Left", "Enter"});  // Zubehör, left of Analyse
  ASSERT_TRUE(tmux->WaitFor("Rechner")) << tmux->Capture();
  tmux->SendKeys({"r"});
  ASSERT_TRUE(tmux->WaitFor("Zahlenbasenumrechner"));
  tmux->SendKeys({"Tab", "Tab"});
  tmux->SendText("255");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("hex     : FF")) << tmux->Capture();
  EXPECT_NE(tmux->Capture().find("11111111"), std::string::npos);
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Zahlenbasenumrechner", 5000, false));
  End();
}

TEST_F(MonitorTest, SaveWritesCaptureFileAndListing) {
  Start();
  com1.Write("Hi\r");
  ASSERT_TRUE(tmux->WaitFor("<CR >"));
  tmux->SendKeys({"F2"});
  ASSERT_TRUE(tmux->WaitFor("Speichern unter"));
  tmux->SendText(dir + "/MESS.TXT");
  ASSERT_TRUE(tmux->WaitFor("MESS.TXT")) << tmux->Capture();
  tmux->SendKeys({"Enter"});
  // The save runs before the window closes; the files are complete once it is gone.
  ASSERT_TRUE(tmux->WaitFor("Speichern unter", 5000, false)) << tmux->Capture();
  struct stat st {};
  ASSERT_EQ(stat((dir + "/MESS.KMR").c_str(), &st), 0) << tmux->Capture();
  EXPECT_EQ(st.st_size, 4 + 3 * 5);
  std::ifstream listing(dir + "/MESS.TXT", std::ios::binary);
  std::stringstream s;
  s << listing.rdbuf();
  EXPECT_NE(s.str().find("->COM1   48 69 0D "), std::string::npos);
  End();
  EXPECT_NE(Settings().find("Dateiname=" + dir + "/MESS.TXT\r\n"), std::string::npos) << Settings();
}

}  // namespace
