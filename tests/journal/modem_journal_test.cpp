// Modem lines on the Linux machine, the real reader, delivery and journal on pseudo-terminals,
// COM1's driver played by a fake ioctl layer that has modem lines (a pseudo-terminal has
// none, so COM2 stands for one without): each change is in the journal at its time among the
// port's bytes, as tshark shows it and --dump tells it, and the UART's MSR follows it.
#include <filesystem>

#include "machine_journal_fixture.h"
#include "run_fixture.h"
#include "support/fake_modem.h"

namespace {

class ModemJournalTest : public MachineJournalTest {
 protected:
  std::unique_ptr<FakeModem> kernel;
  TtyModemIo io{};

  void SetUp() override {
    LinuxMachineTest::SetUp();
    path = TestTempDir("kemir_jmodem");
    cfgSettings.baudIndex = 8;  // 115200 Bd
    cfgSettings.parityIndex = 2;
    kernel = std::make_unique<FakeModem>(pty1.path);
    io = kernel->Io();
  }
  void StartRecording(const std::string& com1 = "") {
    JnlConfig c;
    c.dir = path;
    c.minFreeBytes = 0;
    c.session.version = "test";
    LnxDriverAccess access;
    access.mode = TtyLatencyMode::LeaveAlone;
    access.modemIo = &io;
    m->SetDriverAccess(access);
    ASSERT_TRUE(m->Open({com1.empty() ? pty1.path : com1, pty2.path}));
    RecordOpenPorts(c);
  }
  // A change made between two times of the machine's clock.
  struct Made {
    uint64_t fromNs, toNs;
  };
  Made Change(int lines) {
    uint64_t from = m->ClockNs();
    kernel->Set(lines);
    // Delivered: the UART's MSR has it.
    uint8_t want = Uart8250::MsrLines(TtyModemLinesOf(lines, false));
    EXPECT_TRUE(WaitFor([&] { return (SerHwIn(PC_COM1_BASE + Uart8250::MSR) & 0xF0) == want; }))
        << lines;
    return {from, m->ClockNs()};
  }
};

TEST_F(ModemJournalTest, EachChangeIsInTheJournalAtItsTimeAmongTheBytes) {
  kernel->tiocm = TIOCM_DSR;
  StartRecording();
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  EXPECT_FALSE(m->ModemWatched(2));  // a pseudo-terminal: nothing watched
  pty1.Write({0x41, 0x42});
  pty2.Write({0x61});
  TakeUntil(3);
  Made on = Change(TIOCM_DSR | TIOCM_CTS);
  pty1.Write({0x43});
  TakeUntil(4);
  Made off = Change(TIOCM_CAR);
  pty2.Write({0x62});
  TakeUntil(5);
  StopRecording();
  ASSERT_EQ(events.size(), 5u);  // the store has the bytes alone

  // COM1 in the journal's order: the bytes, and the lines with what changed.
  std::vector<std::string> com1;
  std::vector<JnlMark> marks;
  for (const JnlItem& i : Journal()) {
    if (i.isMark && i.mark.kind == JnlMarkKind::ModemLines) {
      EXPECT_EQ(i.mark.com, 1);
      com1.push_back(JnlMarkText(i.mark));
      marks.push_back(i.mark);
    } else if (!i.isMark && i.event.com == 1) {
      com1.push_back(std::string(1, static_cast<char>(i.event.byte)));
    }
  }
  EXPECT_EQ(com1, (std::vector<std::string>{"CTS off, DSR on, DCD off, RI off", "A", "B", "CTS on",
                                            "C", "CTS off, DSR off, DCD on"}));
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_GE(marks[1].ns, on.fromNs);
  EXPECT_LE(marks[1].ns, on.toNs);
  EXPECT_EQ(marks[1].lines, LINE_CTS | LINE_DSR);
  EXPECT_GE(marks[2].ns, off.fromNs);
  EXPECT_LE(marks[2].ns, off.toNs);

  // Wireshark's reading: status changes with the control lines, at the same times.
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  std::vector<std::string> status;
  for (const std::string& f : Files()) {
    Shell s = Command({"tshark",
                       "-r",
                       f,
                       "-T",
                       "fields",
                       "-e",
                       "frame.interface_id",
                       "-e",
                       "rtacser.eventtype",
                       "-e",
                       "rtacser.cts",
                       "-e",
                       "rtacser.dsr",
                       "-e",
                       "rtacser.dcd",
                       "-e",
                       "rtacser.ring",
                       "-e",
                       "frame.comment",
                       "-Y",
                       "rtacser.eventtype == 0 && frame.comment contains \"off\""});
    EXPECT_EQ(s.err, "") << f;
    for (const std::string& line : Lines(s.out)) status.push_back(line);
  }
  EXPECT_EQ(status,
            (std::vector<std::string>{"0\t0x00\t0\t1\t0\t0\tCTS off, DSR on, DCD off, RI off",
                                      "0\t0x00\t0\t0\t1\t0\tCTS off, DSR off, DCD on"}));
  Shell t = Command({"tshark", "-r", Files().back(), "-T", "fields", "-e", "frame.time_epoch", "-Y",
                     "rtacser.cts == 1"});
  std::vector<std::string> times = Lines(t.out);
  ASSERT_EQ(times.size(), 1u);
  uint64_t epoch = Journal().front().epochNs;
  double at = std::stod(times[0]) - static_cast<double>(epoch) / 1e9;
  EXPECT_NEAR(at, static_cast<double>(marks[1].ns) / 1e9, 2e-6);

  // --dump tells them as # lines among the events.
  Shell d = Command({KE_MIR_BIN, "--dump", path});
  EXPECT_EQ(d.code, 0) << d.err;
  std::vector<std::string> told;
  for (const std::string& line : Lines(d.out))
    if (line.rfind("#\t", 0) == 0 && Split(line).size() == 4 && Split(line)[2] == "1")
      told.push_back(Split(line)[3]);
  EXPECT_EQ(told, (std::vector<std::string>{"CTS off, DSR on, DCD off, RI off", "CTS on",
                                            "CTS off, DSR off, DCD on"}));
}

// A 16550's driver turns its modem-status interrupt off with every line the program sets
// (CLOCAL, no CRTSCTS) and on again when a wait begins: after a new line the watch waits anew.
TEST_F(ModemJournalTest, ANewLineMakesTheWatchWaitAnew) {
  StartRecording();
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  ASSERT_TRUE(kernel->Until([&] { return kernel->waits >= 1; }));
  int waits;
  {
    std::lock_guard<std::mutex> g(kernel->mu);
    waits = kernel->waits;
  }
  cfgSettings.baudIndex = 6;  // 19200 Bd
  SerProgramUarts();
  EXPECT_TRUE(kernel->Until([&] { return kernel->waits > waits; }));
  StopRecording();
}

// A device that goes away: its watch ends with it (nothing watched while it is away), and the
// device back under its name has its lines told as found again.
TEST_F(ModemJournalTest, AReopenedDeviceTellsItsLinesAsFoundAgain) {
  char tmpl[] = "/tmp/ke-modem-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string link = std::string(tmpl) + "/com1";
  ASSERT_EQ(symlink(pty1.path.c_str(), link.c_str()), 0);
  kernel->tiocm = TIOCM_CTS;
  StartRecording(link);
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  pty1.CloseAll();
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(1).state == LinuxPortState::Failed; }));
  EXPECT_FALSE(m->ModemWatched(1));

  TestPty again;
  {
    std::lock_guard<std::mutex> g(kernel->mu);
    kernel->device = again.path;
    kernel->tiocm = TIOCM_CAR;
  }
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(again.path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return m->ModemWatched(1); }));
  Change(TIOCM_CAR | TIOCM_CTS);
  StopRecording();
  std::vector<std::string> told;
  for (const JnlItem& i : Journal())
    if (i.isMark && i.mark.kind == JnlMarkKind::ModemLines) told.push_back(JnlMarkText(i.mark));
  EXPECT_EQ(told, (std::vector<std::string>{"CTS on, DSR off, DCD off, RI off",
                                            "CTS off, DSR off, DCD on, RI off", "CTS on"}));
  unlink(link.c_str());
  rmdir(tmpl);
}

}  // namespace
