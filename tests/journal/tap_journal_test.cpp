// The journal in tap mode, with the real capture code: a pseudo-terminal stands in for the
// device and the test is the application on the link. A rate the application sets is recorded
// as it is on the wire, though the emulated UART's divisor cannot express it. The device's
// modem lines, its driver played by a fake ioctl layer, are recorded on COM2.
#include <fcntl.h>
#include <termios.h>

#include <filesystem>

#include "machine_journal_fixture.h"
#include "run_fixture.h"
#include "support/fake_modem.h"

namespace {

class TapJournalTest : public MachineJournalTest {
 protected:
  std::string linkDir, link;
  int app = -1;

  void SetUp() override {
    LinuxMachineTest::SetUp();  // the dialog's 4800 Bd 8O1
    path = TestTempDir("kemir_jtap");
    linkDir = TestTempDir("kemir_jtaplink");
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(linkDir.empty());
    link = linkDir + "/port";
  }
  void TearDown() override {
    if (app >= 0) close(app);
    MachineJournalTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(linkDir, ec);
  }
  // The program's order: the journal prepared before the machine starts, started once the
  // UARTs have their line.
  void StartRecording(const JnlConfig& c) {
    std::string error;
    ASSERT_TRUE(m->OpenTap(pty2.path, link, &error)) << error;
    RecordOpenPorts(c);
  }
  // The line marks as "text COMn", in order.
  std::vector<std::string> LineMarks() const {
    std::vector<std::string> marks;
    for (const JnlMark& k : MarksOf(JnlMarkKind::LineChanged))
      marks.push_back(JnlMarkText(k) + " COM" + std::to_string(k.com));
    return marks;
  }
  // The application sends bytes; the device has them.
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(app, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::string got;
    char buf[64];
    for (int i = 0; i < 250 && got.size() < bytes.size(); ++i) {
      pollfd p{pty2.master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        ssize_t n = read(pty2.master, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    }
    ASSERT_EQ(got, bytes);
  }
};

// The marks, the frame gap (1000 character times: 23.9 ms at 460800 Bd 8O1, 95.5 ms at the
// divisor's 115200 Bd) and the interfaces of the next file's section (capinfos reads them)
// have 460800 Bd.
TEST_F(TapJournalTest, TheApplicationsRateIsRecordedAsOnTheWire) {
  if (!HaveTshark() || Command({"sh", "-c", "command -v capinfos"}).code != 0)
    GTEST_SKIP() << "no tshark or capinfos";
  JnlConfig c;
  c.dir = path;
  c.minFreeBytes = 0;
  c.session.version = "test";
  c.session.ports[0].role = JnlRole::Application;
  c.session.ports[1].role = JnlRole::Device;
  c.rotation.timeS = 1;  // a second file, whose section names the line then
  c.gap = {JnlGap::Chars, 1000 * 1000};
  StartRecording(c);
  app = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(app, 0);
  termios t;
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfsetspeed(&t, B460800);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  Send("ab");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Send("cd");
  ASSERT_TRUE(TestUntil([&] { return Files().size() == 2; }, 5000));
  StopRecording();

  std::vector<std::string> files = Files();
  EXPECT_EQ(LineMarks(),
            (std::vector<std::string>{"line settings 460800 8O1, set by the application COM1",
                                      "line settings 460800 8O1, set by the application COM2"}));

  std::vector<std::string> messages;
  for (const std::string& f : files) {
    Shell s = Command({"tshark", "-r", f, "-T", "fields", "-e", "frame.interface_id", "-e",
                       "rtacser.eventtype", "-e", "data.data"});
    for (const std::string& line : Lines(s.out)) {
      std::vector<std::string> p = Split(line);
      if (p.size() == 3 && p[0] == "0" && p[1] == "0x01") messages.push_back(FromHex(p[2]));
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"ab", "cd"}));

  Shell info = Command({"capinfos", "-I", files.back()});
  EXPECT_NE(info.out.find("Description = COM1, application, 460800 8O1"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("Description = COM2, device, 460800 8O1"), std::string::npos) << info.out;
  size_t speeds = 0;
  for (const std::string& l : Lines(info.out))
    if (l.find("Speed = ") != std::string::npos) {
      EXPECT_NE(l.find("Speed = 460800"), std::string::npos) << l;
      ++speeds;
    }
  EXPECT_EQ(speeds, 2u);
}

// The interface dialog's Ok after the application has set its line: the program's size and
// parity join the application's rate and stop bits on the wire, and that is what is marked,
// never the dialog's own rate, which the device does not have.
TEST_F(TapJournalTest, TheProgramsLineAfterTheApplicationsIsMarkedWithTheWiresRate) {
  JnlConfig c;
  c.dir = path;
  c.minFreeBytes = 0;
  c.session.version = "test";
  c.session.ports[0].role = JnlRole::Application;
  c.session.ports[1].role = JnlRole::Device;
  StartRecording(c);
  app = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(app, 0);
  termios t;
  ASSERT_EQ(tcgetattr(app, &t), 0);
  cfsetspeed(&t, B460800);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  Send("ab");                   // the change is through once a byte sent after it has gone
  cfgSettings.parityIndex = 1;  // even, as the dialog sets it
  SerProgramUarts();
  Send("cd");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // delivery takes the line
  StopRecording();

  EXPECT_EQ(LineMarks(), (std::vector<std::string>{
                             "line settings 460800 8O1, set by the application COM1",
                             "line settings 460800 8O1, set by the application COM2",
                             "line settings 460800 8E1 COM1", "line settings 460800 8E1 COM2"}));
}

class TapModemTest : public TapJournalTest {
 protected:
  FakeModem kernel{pty2.path};  // the device's driver; outlives the machine's watch
  TtyModemIo io = kernel.Io();
};

// What the device drives (CTS, DSR, DCD, RI) and the DTR and RTS the interface dialog puts on
// it, as COM2's lines; the application's pseudo-terminal carries none: nothing on COM1.
TEST_F(TapModemTest, TheDevicesLinesAndTheDtrRtsPutOnItAreRecordedOnCom2) {
  cfgSettings.dtrMode = 0;  // on
  cfgSettings.rtsMode = 1;  // off
  kernel.tiocm = TIOCM_DTR | TIOCM_CTS;
  LnxDriverAccess access;
  access.mode = TtyLatencyMode::LeaveAlone;
  access.modemIo = &io;
  m->SetDriverAccess(access);
  JnlConfig c;
  c.dir = path;
  c.minFreeBytes = 0;
  c.session.version = "test";
  c.session.ports[0].role = JnlRole::Application;
  c.session.ports[1].role = JnlRole::Device;
  StartRecording(c);
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(2); }));
  EXPECT_FALSE(m->ModemWatched(1));
  kernel.Set(TIOCM_DTR);
  ASSERT_TRUE(WaitFor([&] { return (SerHwIn(PC_COM2_BASE + Uart8250::MSR) & 0xF0) == 0; }));
  {
    std::lock_guard<std::mutex> g(kernel.mu);
    kernel.tiocm |= TIOCM_RTS;  // what TIOCMBIS would make of the dialog's RTS
  }
  cfgSettings.rtsMode = 0;
  SerProgramUarts();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  StopRecording();
  std::vector<std::string> told;
  for (const JnlMark& k : MarksOf(JnlMarkKind::ModemLines))
    told.push_back("COM" + std::to_string(k.com) + " " + JnlMarkText(k));
  EXPECT_EQ(told,
            (std::vector<std::string>{"COM2 CTS on, DSR off, DCD off, RI off, DTR on, RTS off",
                                      "COM2 CTS off", "COM2 RTS on"}));
}

}  // namespace
