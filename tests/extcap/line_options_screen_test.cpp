// The line options with the screen: the ports get the line given, and the settings file keeps
// it at exit as it keeps the interface dialog's.
#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e/tmux_session.h"
#include "journal/writer_fixture.h"

namespace {

TEST(LineOptionsScreen, ThePortsGetTheLineAndTheSettingsKeepIt) {
  if (!e2e::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string dir = TestTempDir("kemir_line");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\nBaudrate=4\r\n";
  e2e::PtyPair com1, com2;
  ASSERT_TRUE(com1.Open() && com2.Open());
  {
    e2e::TmuxSession tmux(80, 25);
    ASSERT_TRUE(tmux.Start({"sh", "-c", "\"$0\" \"$@\"; echo \"EXIT=$?\"; sleep 60", KE_MIR_BIN,
                            "--com1", com1.slaveName, "--com2", com2.slaveName, "--baud", "19200",
                            "--stop-bits", "2", "--parity", "none"},
                           {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}));
    ASSERT_TRUE(tmux.WaitFor("KB Speicher")) << tmux.Capture();
    // A pseudo-terminal keeps the rate and the stop bits (it forces 8 bits, no parity).
    EXPECT_TRUE(TestUntil([&] {
      termios t{};
      tcgetattr(com1.slave, &t);
      return cfgetispeed(&t) == B19200 && (t.c_cflag & CSTOPB);
    }));
    tmux.SendKeys({"M-F4"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=0", 20000)) << tmux.Capture();
  }
  std::ifstream in(dir + "/KE-MIR.INI", std::ios::binary);
  std::stringstream ini;
  ini << in.rdbuf();
  for (const char* line : {"Baudrate=6\r\n", "Stopbit=1\r\n", "Parit\x84t=2\r\n"})
    EXPECT_NE(ini.str().find(line), std::string::npos) << line << ini.str();
  e2e::RunCapture({"rm", "-rf", dir});
}

}  // namespace
